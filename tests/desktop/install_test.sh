#!/usr/bin/env bash
# The desktop files as `cmake --install` puts them, asked the way a desktop asks: the .vbm bookmark type,
# the .vpf partial-file type and the vantrel: handler, in a private data folder, through xdg-mime
# (answered by GLib's gio and the shared MIME database), and the desktop entry checked by
# desktop-file-validate.
#   install_test.sh CMAKE BUILD_DIR        (exit 77: a tool is missing, the test is skipped)
set -euo pipefail
cmake=$1
build=$2
for tool in xdg-mime gio update-mime-database update-desktop-database desktop-file-validate; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/prefix/share"
export XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME
failures=0
expect() { # what, got, wanted
    if [ "$2" = "$3" ]; then
        echo "ok: $1 is $3"
    else
        echo "FAILED: $1 is '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}

# A bookmark file's first bytes ("VTsc", version 1) padded to its 461 bytes, and a file of another kind.
head -c 461 /dev/zero >"$work/Office.vbm"
printf 'VTsc\000\001' | dd of="$work/Office.vbm" conv=notrunc status=none
cp "$work/Office.vbm" "$work/SHOUTING.VBM"
printf 'just text\n' >"$work/notes.txt"
# What a download received so far: its bytes as they came, nothing to recognise but the name.
printf 'half of a movie' >"$work/movie.mp4.vpf"

# Before the install nothing knows the type, so the checks below can tell.
before=$(xdg-mime query filetype "$work/Office.vbm")
if [ "$before" = application/x-vantrel-bookmark ]; then
    echo "FAILED: the bookmark type is known before the install; the test cannot tell anything"
    exit 1
fi
if [ "$(xdg-mime query filetype "$work/movie.mp4.vpf")" = application/x-vantrel-partial-file ]; then
    echo "FAILED: the partial-file type is known before the install; the test cannot tell anything"
    exit 1
fi

"$cmake" --install "$build" --component desktop --prefix "$work/prefix"
desktop-file-validate "$XDG_DATA_HOME/applications/io.vantrel.Vantrel.desktop" ||
    { echo "FAILED: desktop-file-validate"; failures=$((failures + 1)); }

expect "the type of Office.vbm" "$(xdg-mime query filetype "$work/Office.vbm")" application/x-vantrel-bookmark
expect "the type of SHOUTING.VBM" "$(xdg-mime query filetype "$work/SHOUTING.VBM")" application/x-vantrel-bookmark
expect "the type of movie.mp4.vpf" "$(xdg-mime query filetype "$work/movie.mp4.vpf")" \
    application/x-vantrel-partial-file
expect "the type of notes.txt" "$(xdg-mime query filetype "$work/notes.txt")" text/plain
expect "the program for bookmarks" "$(xdg-mime query default application/x-vantrel-bookmark)" io.vantrel.Vantrel.desktop
expect "the handler of vantrel: links" "$(xdg-mime query default x-scheme-handler/vantrel)" io.vantrel.Vantrel.desktop
[ "$failures" -eq 0 ]
