#!/usr/bin/env bash
# Builds the windowed program and the test server when needed, starts the server with its demo content on a
# free port in the background and opens vantrel connected to it. The server stops when vantrel quits.
# Extra arguments go to vantrel (for example --home DIR to keep the demo's preferences apart).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
SERVER="$BUILD/tools/vantrel-testserver/vantrel-testserver"
CLIENT="$BUILD/src/app/vantrel"
if [ ! -x "$SERVER" ] || [ ! -x "$CLIENT" ]; then
    [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" --parallel 2 --target vantrel vantrel-testserver
fi

source scripts/demo-server.sh
start_demo_server demo-gui
echo "Demo server listening on 127.0.0.1:$port; opening vantrel."
set +e
"$CLIENT" "$@" "vantrel://127.0.0.1:$port"
status=$?
set -e
exit $status
