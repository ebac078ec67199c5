#!/usr/bin/env bash
# Saves a picture of every window of the windowed program into the folder given as argument. Under Xvfb the
# program logs in to vantrel-testserver (demo bots, an agreement) while three vantrel-cli users chat in
# public, send it a private message and invite it to a private chat (tests/gui/ScreenshotMain.cpp).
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
SERVER="$BUILD/tools/vantrel-testserver/vantrel-testserver"
CLI="$BUILD/src/cli/vantrel-cli"
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel 2 --target vantrel-gui-shots vantrel-testserver vantrel-cli

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# An administrator among the chatters, so the user list shows both name colours.
# Demo holds every privilege but "Don't Show Agreement" (bit 27), so the agreement is shown.
# Two plain accounts give the administrator window a list whose privileges differ.
printf 'mara:marapass:Mara:all\ndemo:demopass:Demo:ffffffefffffffff\nkim:kimpass:Kim Park:2,9,10,20,39\nuploads:uploadpass:Uploads Only:1,38\n' >"$work/accounts"
chmod 600 "$work/accounts"
# The demo file area, with a big file to catch transfers under way.
source scripts/demo-server.sh
make_demo_files "$work/files"
truncate -s 1G "$work/files/Software/big-image.dat"
truncate -s 1G "$work/upload-me.dat"
# Something for the media view: a test film when GStreamer's tools are there, and a tone in any case.
python3 - "$work/files/Demo Tone.wav" <<'PYEOF'
import math, struct, sys
rate = 8000
pcm = b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * 440 / rate))) for i in range(rate * 12))
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)
PYEOF
if command -v gst-launch-1.0 >/dev/null; then
    gst-launch-1.0 -q videotestsrc num-buffers=300 pattern=smpte ! video/x-raw,width=320,height=240,framerate=25/1 \
        ! jpegenc ! avimux ! filesink location="$work/files/Demo Clip.avi" >/dev/null 2>&1 || true
fi
printf 'Welcome to the Vantrel demo server.\n\nBe kind in the public chat, and keep uploads to the Uploads folder.\nBy pressing Agree you accept these rules.\n' >"$work/agreement.txt"

: >"$work/server.log"
: >"$work/shots.log"
# The transfer connections after the first five (the banner, the text view, the media view, the big download
# and the upload) are cut early a few times, so the tasks window shows a transfer waiting to try again.
"$SERVER" --port 0 --local --demo --name "Vantrel Demo" --accounts "$work/accounts" \
    --root "$work/files" --download-slots 1 --agreement "$work/agreement.txt" \
    --banner resources/demo-banner.bmp --banner-url "http://www.example.org/" \
    --cut-after 4000000000,4000000000,4000000000,4000000000,4000000000,20000,20000,20000,20000,20000 \
    >"$work/server.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/server.log" || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the test server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
address="127.0.0.1:$port"

# A tracker listing a few servers, on port 5498 of a loopback address of its own.
tracker_host="127.77.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))"
printf '%s\t%s\t%s\t%s\n' \
    127.0.0.1:$port 4 "Vantrel Demo" "The demo server of this script" \
    10.0.0.2 23 "Music Box" "all kinds of music, share and chat" \
    10.0.0.3:5501 7 "Jazz Hall" "music and jazz, late nights" \
    10.0.0.4 12 "Retro Games" "old games and their manuals" \
    10.0.0.5 0 "Quiet Corner" "nothing to see here" >"$work/tracker-servers"
"$SERVER" --tracker --servers "$work/tracker-servers" --bind "$tracker_host" --tracker-batch 2 >"$work/tracker.log" 2>&1 &
pids+=($!)

# The windowed program, under a fixed light look whatever the desktop running the script prefers. Xvfb's
# OpenGL stalls the film of the media view: its frames are converted without it.
env -u GTK_THEME QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none VANTREL_SHOTS_UPLOAD="$work/upload-me.dat" VANTREL_SHOTS_FILM="$work/files/Demo Clip.avi" VANTREL_SHOTS_TRACKER="$tracker_host" xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$SHOTS" "$out" "$address" demo demopass >"$work/shots.log" 2>&1 &
shots=$!
for _ in $(seq 1 600); do
    grep -q '^connected$' "$work/shots.log" && break
    kill -0 "$shots" 2>/dev/null || break
    sleep 0.1
done

# The chatting users, once the program is in to see them arrive.
chatter() {
    local home="$work/home-$1"
    mkdir -p "$home"
    shift
    "$CLI" --home "$home" --agree "$@" "$address" >>"$work/chatters.log" 2>&1 &
    pids+=($!)
}
chatter mara --login mara --password marapass --name Mara --icon 131 \
    -c "say has anyone tried the new build?; wait 2; me waves; wait 60"
chatter quinn --name Quinn --icon 150 \
    -c "wait 1; say yes, works nicely here; wait 1; msg Demo Are you around later for the upload?; wait 60"
chatter ravi --name Ravi --icon 171 \
    -c "wait 3; chat Demo; wait 4; psubject 1 Release planning; psay 1 shall we?; wait 2; psay 1 the list is in the news; wait 60"

status=0
wait "$shots" || status=$?
# A first start without preferences arranges the windows on the screen it finds.
for size in 1600x1000 1024x768; do
    env -u GTK_THEME QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${size}x24" \
        "$SHOTS" --first-start "$out" "first-start-$size" >>"$work/shots.log" 2>&1 || status=1
done
cat "$work/shots.log"
ls "$out"/*.png | wc -l | xargs echo "pictures in $out:"
exit "$status"
