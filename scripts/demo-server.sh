# Sourced by the demo scripts: starts the test server ($SERVER) with its demo content on a free port in the
# background and sets $port, $server_pid and a scratch folder $work; both go away when the script exits.
# $1 names the calling script in messages.
start_demo_server() {
    local who=$1
    work=$(mktemp -d)
    server_pid=""
    trap 'stop_demo_server' EXIT INT TERM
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
        echo "$who: the test server did not start:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
}

stop_demo_server() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
