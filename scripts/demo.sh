#!/usr/bin/env bash
# Starts the test server with its demo content on a free port and runs the terminal client against it.
# The server is stopped when the client exits. Extra arguments go to vantrel-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
SERVER="$BUILD/tools/vantrel-testserver/vantrel-testserver"
CLI="$BUILD/src/cli/vantrel-cli"
for program in "$SERVER" "$CLI"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is not built (run scripts/run.sh)" >&2
        exit 1
    fi
done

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
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the test server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi

echo "Demo server listening on 127.0.0.1:$port. Type help for the commands, quit to leave."
set +e
"$CLI" --home "$work/home" --name "${USER:-demo}" "$@" "127.0.0.1:$port"
status=$?
set -e
exit $status
