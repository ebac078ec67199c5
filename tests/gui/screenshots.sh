#!/usr/bin/env bash
# Saves a picture of every window of the windowed program into the folder given as argument: the program
# runs under Xvfb against the scripted chat server with a few users chatting (tests/gui/ScreenshotMain.cpp).
#   tests/gui/screenshots.sh OUTDIR        (BUILD_DIR selects the build folder, default build)
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$(dirname "$0")/../.."
BUILD=${BUILD_DIR:-build}
SHOTS="$BUILD/tests/gui/vantrel-gui-shots"
if [ ! -x "$SHOTS" ]; then
    [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" --parallel 2 --target vantrel-gui-shots
fi
# A fixed light look, whatever the desktop running the script prefers.
env -u GTK_THEME QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$SHOTS" "$out"
ls "$out"/*.png | wc -l | xargs echo "pictures in $out:"
