#!/usr/bin/env bash
# vantrel-cli's bash completion asked the way bash asks on Tab, in a scripted bash with bash-completion:
# options, the commands inside -c, and bookmark names from the client home for the address.
#   completion_test.sh COMPLETION_FILE|installed    (exit 77: bash-completion is missing, skipped)
# "installed" loads it as bash-completion finds an installed one (/usr/share/bash-completion/completions).
set -euo pipefail
source_file=$1
framework=/usr/share/bash-completion/bash_completion
if [ ! -f "$framework" ]; then
    echo "skipped: bash-completion is missing (scripts/install-deps.sh installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Bookmarks" "$work/other/Bookmarks"
head -c 461 /dev/zero >"$work/home/Bookmarks/Office.vbm"
head -c 461 /dev/zero >"$work/home/Bookmarks/Home Server.vbm"
head -c 461 /dev/zero >"$work/other/Bookmarks/Other Place.vbm"

# complete WORDS...: the candidates bash offers for the last word, one a line, sorted.
complete_words() {
    local out
    out=$(env -i HOME="$work/nohome" PATH="$PATH" VANTREL_HOME="$work/home" bash --norc --noprofile -c '
        source "$1"; shift
        if [ "$1" = installed ]; then
            _completion_loader vantrel-cli
        else
            source "$1"
        fi
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        spec=$(complete -p vantrel-cli) || { echo "no completion for vantrel-cli" >&2; exit 1; }
        function=$(sed -n "s/.*-F \([^ ]*\) .*/\1/p" <<<"$spec")
        "$function" vantrel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$framework" "$source_file" "$@") ||
        out="(the completion did not run)"
    printf '%s\n' "$out"
}
failures=0
expect() { # what, got, wanted
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        printf 'FAILED: %s\n  got:      %s\n  expected: %s\n' "$1" "${2//$'\n'/ | }" "${3//$'\n'/ | }"
        failures=$((failures + 1))
    fi
}
lines() { printf '%s\n' "$@"; }

expect "vantrel-cli --he" "$(complete_words vantrel-cli --he)" "$(lines --help --help-all)"
expect "vantrel-cli --pass" "$(complete_words vantrel-cli --pass)" "$(lines --password --password-file)"
expect "vantrel-cli --lim" "$(complete_words vantrel-cli --lim)" "--limit-rate"
expect "no candidates after --login" "$(complete_words vantrel-cli --login '')" ""
expect "-c 'ge" "$(complete_words vantrel-cli -c "'ge")" "$(lines "'get" "'getdir")"
expect "-c 'get x; pu" "$(complete_words vantrel-cli -c "'get x; pu")" "$(lines "'get x; put" "'get x; putdir")"
expect "-c 'get x y" "$(complete_words vantrel-cli -c "'get x y")" ""
expect "a bookmark name" "$(complete_words vantrel-cli Off)" "$(printf '%q' "$work/home/Bookmarks/Office.vbm")"
expect "a bookmark name with a blank" "$(complete_words vantrel-cli --login mara Ho)" \
    "$(printf '%q' "$work/home/Bookmarks/Home Server.vbm")"
expect "the bookmarks of --home" "$(complete_words vantrel-cli --home "$work/other" Oth)" \
    "$(printf '%q' "$work/other/Bookmarks/Other Place.vbm")"
[ "$failures" -eq 0 ]
