#!/usr/bin/env bash
# Checks, in a build's log (make VERBOSE=1, as dh_auto_build runs it), that
# the flags a distribution gave decide: each FLAG is on every compile and
# link line (a linker flag, -Wl,..., on every link line), and no flag after
# it on the line decides the same protection otherwise (GCC and the linker
# take the last one given).
#   check-flags.sh LOG FLAG...
set -euo pipefail
log=$1
shift
fail() { echo "FAIL: $*"; exit 1; }

# The flags that decide the same thing as FLAG, as an extended regex.
family() {
    case $1 in
    -fstack-protector* | -fno-stack-protector*) echo '^-f(no-)?stack-protector' ;;
    -fstack-clash-protection | -fno-stack-clash-protection) echo '^-f(no-)?stack-clash-protection$' ;;
    -fcf-protection* | -fno-cf-protection) echo '^-f(no-)?cf-protection' ;;
    -mbranch-protection=*) echo '^-mbranch-protection=' ;;
    -D_FORTIFY_SOURCE=* | -U_FORTIFY_SOURCE) echo '^-[DU]_FORTIFY_SOURCE' ;;
    -Wl,-z,relro | -Wl,-z,norelro) echo '^-Wl,(.*,)?-z,(no)?relro(,|$)' ;;
    -Wl,-z,now | -Wl,-z,lazy) echo '^-Wl,(.*,)?-z,(now|lazy)(,|$)' ;;
    *) fail "no family known for $1" ;;
    esac
}

# The compiler's command of each compile and link line: the part of a
# line like "cd DIR && /usr/bin/c++ ..." that runs the C++ compiler.
lines=$(sed -n 's/.*&& //; /^[^ ]*\(c++\|g++\)\(-[0-9.]*\)\? .* -o /p' "$log")
[ -n "$lines" ] || fail "no compile or link line in $log"
count=0
while read -r -a words; do
    count=$((count + 1))
    link=yes
    [[ " ${words[*]} " != *" -c "* ]] || link=""
    for flag in "$@"; do
        # The linker's flags are on link lines only.
        [[ $flag != -Wl,* ]] || [ -n "$link" ] || continue
        pattern=$(family "$flag")
        seen=""
        for word in "${words[@]}"; do
            if [ "$word" = "$flag" ]; then
                seen=yes
            elif [ -n "$seen" ] && [[ $word =~ $pattern ]]; then
                fail "$word after $flag: ${words[*]}"
            fi
        done
        [ -n "$seen" ] || fail "no $flag on: ${words[*]}"
    done
done <<<"$lines"
echo "flags last on all $count compile and link lines: $*"
