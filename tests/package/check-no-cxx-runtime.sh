#!/usr/bin/env bash
# The shipped programs carry none of the C++ runtime: no function's static
# guarded by __cxa_guard_acquire, no exception, no operator new. Any one of
# them brings the runtime's terminate handler and demangler into a static
# binary, whose tables every run then relocates before main (3,200
# instructions of a run of about 68,000, measured), and makes a dynamic one
# need libstdc++.
#   check-no-cxx-runtime.sh NM BINARY...
set -euo pipefail
test_name=no_cxx_runtime
. "$(dirname "$0")/../support/skip_and_fail.sh"
nm_tool=$1
shift

# Symbols only the C++ runtime defines, and that a static binary holds, or
# a dynamic one takes from libstdc++, once anything uses it.
runtime='__cxa_guard_acquire|__cxa_throw|__cxa_demangle|__gxx_personality_v0|__cxa_pure_virtual|_ZSt9terminatev|_Znw[jm]|_Zdl'
for binary in "$@"; do
    symbols=$("$nm_tool" "$binary")
    found=$(grep -E " [A-Za-z] ($runtime)" <<<"$symbols" || true)
    [ -z "$found" ] || fail "$binary holds the C++ runtime:"$'\n'"$found"
    echo "ok: $binary"
done
