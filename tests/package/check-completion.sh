#!/usr/bin/env bash
# Runs the bash completion on command lines as bash hands them over: words
# split at blanks and around "=", the word under the cursor last (empty
# after a blank; "=" itself right after one), and compares what it offers.
#   check-completion.sh COMPLETION_FILE
set -uo pipefail -f
# shellcheck source=doc/pinpulse.bash-completion
source "$1"
failures=0

check() {
    local line=$1 want=$2 word got
    COMP_WORDS=()
    for word in $line; do
        while [[ $word == *=* ]]; do
            [ -z "${word%%=*}" ] || COMP_WORDS+=("${word%%=*}")
            COMP_WORDS+=("=")
            word=${word#*=}
        done
        [ -z "$word" ] || COMP_WORDS+=("$word")
    done
    [[ $line != *' ' ]] || COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _pinpulse
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    want=$(tr ' ' '\n' <<<"$want" | sort | paste -sd ' ')
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line<TAB>' offers '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

all='-p -m -v -d -i -h --pin --mode --value --delay --invert --help'
check 'pinpulse ' "$all"
check 'pinpulse -' "$all"
check 'pinpulse --' '--pin --mode --value --delay --invert --help'
check 'pinpulse --in' '--invert'
check 'pinpulse --invert -' "$all"
check 'pinpulse -m ' '0 1 2'
check 'pinpulse --mode ' '0 1 2'
check 'pinpulse --mode=' '0 1 2'
check 'pinpulse --mode=2' '2'
check 'pinpulse --mo=1' '1'
check 'pinpulse --pin 3 --mode=' '0 1 2'
check 'pinpulse -v ' '0 1'
check 'pinpulse --value=' '0 1'
check 'pinpulse --pin=3' '3 30 31'
check 'pinpulse -p 1' '1 10 11 12 13 14 15 16 17 18 19'
check 'pinpulse --p 2' '2 20 21 22 23 24 25 26 27 28 29'
check 'pinpulse -d ' ''
check 'pinpulse --delay=' ''
check 'pinpulse --mode=1 --delay 5' ''

for command in pinpulse pinpulse-sim; do
    [[ $(complete -p "$command") == *'-F _pinpulse'* ]] || { echo "FAIL: $command not completed"; failures=$((failures + 1)); }
done
[ $failures = 0 ] && echo "completion ok"
