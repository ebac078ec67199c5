#!/usr/bin/env python3
"""Flood soak: vantrel-cli (or the windowed vantrel) against `vantrel-testserver --flood-chat` or
`--flood-invitations`.

The server floods public chat, or invitations to private chats (each to a chat of its own), as fast as the
client reads for --seconds. While it does, commands are typed into the terminal client: `users` (answered
from the client's own list, so it shows whether the event loop still runs) and `info 2` (a request to the
server, answered behind whatever is already on its way). The script reports the client's peak resident
memory, its resident memory every few seconds of the flood, its CPU time, the chat lines it printed and how
long each command took to be answered.

    bench/flood_soak.py --cli build-rel/src/cli/vantrel-cli \
        --server build-rel/tools/vantrel-testserver/vantrel-testserver --seconds 15
    bench/flood_soak.py --cli build-rel/src/cli/vantrel-cli --flood invitations --seconds 20 \
        --server build-rel/tools/vantrel-testserver/vantrel-testserver
    bench/flood_soak.py --gui build-rel/src/app/vantrel --flood invitations --seconds 20 \
        --server build-rel/tools/vantrel-testserver/vantrel-testserver

The windowed program runs on the offscreen platform and takes no commands; only its memory is measured.

Goals: every command answered within 1 s, peak resident memory under 100 MB, and memory flat while the flood
goes on: from 5 s into the flood to its end it grows by less than --max-growth-mb (2 MB). Measure a build
without sanitizers; the sanitizers' own memory would swamp the figure (under AddressSanitizer at least set
ASAN_OPTIONS=quarantine_size_mb=0, or its quarantine of freed memory reads as growth).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time


def rss_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    program = parser.add_mutually_exclusive_group(required=True)
    program.add_argument("--cli", help="the terminal client")
    program.add_argument("--gui", help="the windowed program (run on the offscreen platform, no commands)")
    parser.add_argument("--server", required=True)
    parser.add_argument("--flood", choices=["chat", "invitations"], default="chat")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--max-growth-mb", type=float, default=2,
                        help="memory is flat when it grows less than this from 5 s into the flood to its end")
    parser.add_argument("--commands", default="3:users,5:info 2,8:users,11:info 2",
                        help="comma-separated SECONDS:COMMAND, timed from the flood's start")
    parser.add_argument("--give-up", type=float, default=120, help="stop waiting for answers after this")
    parser.add_argument("--max-rss-mb", type=float, default=3000,
                        help="kill the client once it holds this much memory (a shared machine's safety)")
    args = parser.parse_args()

    server = subprocess.Popen([args.server, "--port", "0", "--local", f"--flood-{args.flood}", str(args.seconds)],
                              stdout=subprocess.PIPE, text=True)
    port = None
    for line in server.stdout:
        match = re.match(r"listening on (\d+)", line)
        if match:
            port = match.group(1)
            break
    if not port:
        print("the server did not start", file=sys.stderr)
        return 2
    flood_end = {}
    flood_start = {}

    def watch_server():
        for line in server.stdout:
            if line.startswith("sending to a client") and "at" not in flood_start:
                flood_start["at"] = time.monotonic()
            elif line.startswith("flood ended"):
                flood_end["at"] = time.monotonic()
                flood_end["text"] = line.strip()

    threading.Thread(target=watch_server, daemon=True).start()

    home = tempfile.mkdtemp(prefix="vantrel-soak-")
    if args.gui:
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        # A bookmark file connects at once; a link would first ask whether to connect.
        bookmark = os.path.join(home, "Soak.vbm")
        image = bytearray(461)
        image[0:6] = b"VTsc\x00\x01"
        address = f"127.0.0.1:{port}".encode()
        image[202:204] = len(address).to_bytes(2, "big")
        image[204:204 + len(address)] = address
        with open(bookmark, "wb") as f:
            f.write(image)
        client = subprocess.Popen([args.gui, "--home", home, bookmark], env=environment,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    else:
        client = subprocess.Popen([args.cli, "--home", home, "--agree", "--name", "Soak", f"127.0.0.1:{port}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pid = client.pid
    state = {"lines": 0, "connected": None, "answers": []}
    lock = threading.Lock()

    def read_output():
        # Read as fast as the client writes, so a slow reader is never what holds it back.
        for raw in client.stdout:
            now = time.monotonic()
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with lock:
                if "Flooder:  line" in line:
                    state["lines"] += 1
                elif line.startswith("Connected to") and state["connected"] is None:
                    state["connected"] = now
                elif line == "2 128 0 Flooder" or line.startswith("Lines sent:"):
                    state["answers"].append(now)

    if not args.gui:
        threading.Thread(target=read_output, daemon=True).start()

    peak = {"rss": 0}
    samples = []  # (seconds into the flood, resident KiB)
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            rss = rss_kib(pid, "VmRSS")
            peak["rss"] = max(peak["rss"], rss)
            if "at" in flood_start and "at" not in flood_end:
                samples.append((time.monotonic() - flood_start["at"], rss))
            if rss > args.max_rss_mb * 1024 and "killed" not in peak:
                peak["killed"] = time.monotonic()
                client.kill()
            time.sleep(0.05)

    threading.Thread(target=sample, daemon=True).start()

    start = time.monotonic()
    # The terminal client says when it is in; the windowed program is in once the server floods it.
    def connected():
        return "at" in flood_start if args.gui else state["connected"] is not None

    while not connected() and time.monotonic() - start < 60 and client.poll() is None:
        time.sleep(0.01)
    if args.gui and "at" in flood_start:
        state["connected"] = flood_start["at"]
    if state["connected"] is None:
        print("the client did not connect", file=sys.stderr)
        client.kill()
        server.kill()
        return 2
    t0 = state["connected"]

    schedule = []
    for item in ([] if args.gui else args.commands.split(",")):
        at, command = item.split(":", 1)
        schedule.append((float(at), command.strip()))
    results = []
    for at, command in schedule:
        while time.monotonic() - t0 < at:
            time.sleep(0.005)
        with lock:
            answered_before = len(state["answers"])
        sent = time.monotonic()
        client.stdin.write((command + "\n").encode())
        client.stdin.flush()
        while time.monotonic() - sent < args.give_up and client.poll() is None:
            with lock:
                if len(state["answers"]) > answered_before:
                    results.append((at, command, state["answers"][answered_before] - sent))
                    break
            time.sleep(0.002)
        else:
            results.append((at, command, None))

    # Let the flood run out, then take the figures.
    while ("at" not in flood_end and "killed" not in peak and
           time.monotonic() - t0 < args.seconds + args.give_up):
        time.sleep(0.05)
    stop.set()
    hwm = rss_kib(pid, "VmHWM")
    cpu = cpu_seconds(pid)
    if "killed" in peak:
        cpu = 0.0
    wall = time.monotonic() - t0
    with lock:
        lines = state["lines"]
    if args.gui:
        client.terminate()
    else:
        try:
            client.stdin.write(b"quit\n")
            client.stdin.flush()
        except OSError:
            pass
    try:
        client.wait(10)
    except subprocess.TimeoutExpired:
        client.kill()
    server.kill()

    print(f"flood of {args.flood}: {args.seconds:g} s; {flood_end.get('text', 'the flood did not end in time')}")
    if "killed" in peak:
        print(f"client killed at {peak['killed'] - t0:.1f} s: it passed {args.max_rss_mb:g} MB")
    what = "" if args.gui else f"{lines} chat lines printed, "
    print(f"client: {what}peak RSS {max(hwm, peak['rss']) / 1024:.1f} MB, CPU {cpu:.1f} s over {wall:.1f} s")
    # Resident memory through the flood, every 5 s, and its growth from 5 s in to the end.
    marks = []
    for second in range(0, int(args.seconds) + 1, 5):
        taken = [rss for at, rss in samples if at >= second]
        if taken:
            marks.append((second, taken[0]))
    if samples:
        marks.append((samples[-1][0], samples[-1][1]))
    print("RSS during the flood: " + ", ".join(f"{at:.0f} s {rss / 1024:.1f} MB" for at, rss in marks))
    after_warmup = [rss for at, rss in samples if at >= 5]
    growth = (max(after_warmup) - after_warmup[0]) / 1024 if after_warmup else float("inf")
    print(f"growth from 5 s to the end: {growth:.1f} MB")
    worst = 0.0
    for at, command, latency in results:
        if latency is None:
            print(f"  '{command}' typed at {at:g} s: no answer within {args.give_up:g} s")
            worst = float("inf")
        else:
            print(f"  '{command}' typed at {at:g} s: answered after {latency * 1000:.0f} ms")
            worst = max(worst, latency)
    ok = worst <= 1.0 and max(hwm, peak["rss"]) < 100 * 1024 and growth < args.max_growth_mb
    print(f"goals (answers within 1 s, under 100 MB, growth under {args.max_growth_mb:g} MB):",
          "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
