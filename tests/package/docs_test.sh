#!/usr/bin/env bash
# The manual pages and the completion the build wrote for vantrel-cli, against the program itself: the
# pages pass mandoc's lint, --version names the manual's version, every option --help lists is in the
# manual, every command of the table has its entry, and the completion offers options, commands and
# bookmarks.
#   docs_test.sh VANTREL_CLI DOC_DIR       (DOC_DIR: the build's doc folder; exit 77: mandoc missing)
set -euo pipefail
cli=$1
doc=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mandoc >/dev/null; then
    echo "skipped: mandoc is missing (scripts/install-deps.sh installs it)"
    exit 77
fi
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

for page in "$doc"/man/*.1; do
    mandoc -T lint -W warning "$page" || fail "mandoc -T lint $(basename "$page")"
done

# --version in the usual form, naming the version the manual names.
version=$(sed -n 's/^\.TH .* "Vantrel \([^"]*\)".*/\1/p' "$doc/man/vantrel-cli.1")
[ -n "$version" ] || fail "no version in the manual's title line"
[ "$("$cli" --version)" = "vantrel-cli $version" ] || fail "--version printed '$("$cli" --version)'"
status=0
"$cli" --help >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "--help ended with $status"

# The manual as text, to look for each option and command the way a reader would.
manual=$(mandoc -T ascii "$doc/man/vantrel-cli.1" | sed 's/.\x08//g')
mapfile -t options < <("$cli" --help | grep -oE '^  -[^ ]+(, -[^ ]+)*' | tr ',' '\n' | tr -d ' ')
[ "${#options[@]}" -gt 10 ] || fail "--help listed only ${#options[@]} options"
for option in "${options[@]}"; do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$manual" || fail "the manual does not describe $option"
done
mapfile -t commands < <("$cli" --command-names)
[ "${#commands[@]}" -gt 20 ] || fail "the table has only ${#commands[@]} commands"
section=$(sed -n '/^COMMANDS/,/^EXIT STATUS/p' <<<"$manual")
for command in "${commands[@]}"; do
    grep -qE -- "^ +$command( |$)" <<<"$section" || fail "the manual's COMMANDS has no entry for $command"
done

status=0
bash "$here/completion_test.sh" "$doc/completion/vantrel-cli" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "the bash completion"
[ "$failures" -eq 0 ]
