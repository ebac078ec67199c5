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

source scripts/demo-server.sh
start_demo_server demo

echo "Demo server listening on 127.0.0.1:$port. Type help for the commands, quit to leave."
set +e
"$CLI" --home "$work/home" --name "${USER:-demo}" "$@" "127.0.0.1:$port"
status=$?
set -e
exit $status
