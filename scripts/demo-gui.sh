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

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$SERVER" --port 0 --demo > "$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo-gui: the test server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi
echo "Demo server listening on 127.0.0.1:$port; opening vantrel."
set +e
"$CLIENT" "$@" "vantrel://127.0.0.1:$port"
status=$?
set -e
exit $status
