# Sourced by the demo scripts: starts the test server ($SERVER) with its demo content on a free port in the
# background and sets $port, $server_pid and a scratch folder $work; both go away when the script exits.
# $1 names the calling script in messages.
# A small file area with a few folders, a drop box, an alias and a file of each kind the file windows draw
# with their own icon.
make_demo_files() {
    local root=$1
    mkdir -p "$root/Music/Live" "$root/Pictures" "$root/Software/Tools" "$root/Uploads" "$root/Drop Box"
    head -c 240000 /dev/zero > "$root/Music/evening.mp3"
    head -c 180000 /dev/zero > "$root/Music/Live/encore.wav"
    head -c 900000 /dev/zero > "$root/Pictures/clip.avi"
    head -c 52000 /dev/zero > "$root/Pictures/harbour.jpg"
    head -c 31000 /dev/zero > "$root/Pictures/poster.psd"
    head -c 410000 /dev/zero > "$root/Software/setup.exe"
    head -c 150000 /dev/zero > "$root/Software/Tools/bundle.zip"
    head -c 120000 /dev/zero > "$root/Software/Tools/archive.sit"
    head -c 64000 /dev/zero > "$root/Software/intro.swf"
    head -c 12000 /dev/zero > "$root/Software/unfinished.vpf"
    head -c 2048 /dev/zero > "$root/data.dat"
    printf 'Vantrel demo server\n' > "$root/server.vbm"
    printf 'Welcome to the demo file area.\nUploads go to the Uploads folder.\n' > "$root/Read Me.txt"
    ln -s "Music/evening.mp3" "$root/evening (alias).mp3"
}

start_demo_server() {
    local who=$1
    work=$(mktemp -d)
    server_pid=""
    trap 'stop_demo_server' EXIT INT TERM
    make_demo_files "$work/files"
    # The demo's banner comes over a transfer connection once a user has joined (server information, 1045).
    "$SERVER" --port 0 --demo --root "$work/files" \
        --server-banner "$(dirname "${BASH_SOURCE[0]}")/../resources/demo-banner.bmp" > "$work/server.log" 2>&1 &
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
