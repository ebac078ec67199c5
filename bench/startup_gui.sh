#!/usr/bin/env bash
# Start-up of the windowed program, whole process, side by side with a bare Qt Widgets program that opens
# one empty window: each is started RUNS times under the offscreen platform, quits as soon as its first
# window is on screen, and the medians and their ratio are printed (goal: vantrel under 1.5x the bare one).
#   bench/startup_gui.sh [RUNS]           (BUILD_DIR selects the build folder, default build-bench)
# With INSTRUCTIONS=1 each is also run once under callgrind: instruction counts repeat even on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-30}
BUILD=${BUILD_DIR:-build-bench}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --parallel 2 --target vantrel bare_qt_window >/dev/null
VANTREL="$BUILD/src/app/vantrel"
BARE="$BUILD/src/app/bare_qt_window"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export QT_QPA_PLATFORM=offscreen

# Milliseconds of one start, from exec to exit.
one_run() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

median() {
    sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}

# One untimed start each, so both find their libraries in the page cache.
one_run "$VANTREL" --home "$home" --quit-when-shown >/dev/null
one_run "$BARE" --quit-when-shown >/dev/null

vantrel_times=()
bare_times=()
for _ in $(seq 1 "$RUNS"); do
    bare_times+=("$(one_run "$BARE" --quit-when-shown)")
    vantrel_times+=("$(one_run "$VANTREL" --home "$home" --quit-when-shown)")
done
bare=$(printf '%s\n' "${bare_times[@]}" | median)
ours=$(printf '%s\n' "${vantrel_times[@]}" | median)
awk -v b="$bare" -v v="$ours" -v n="$RUNS" 'BEGIN {
    printf "runs: %d\nbare Qt window: %.1f ms (median)\nvantrel:        %.1f ms (median)\nratio:          %.2fx\n",
           n, b / 1000, v / 1000, v / b }'

if [ "${INSTRUCTIONS:-0}" = 1 ] && command -v valgrind >/dev/null; then
    # Instructions of one start, whole process.
    instructions() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            awk '/Collected :/ {print $NF}'
    }
    bare_ir=$(instructions "$BARE" --quit-when-shown)
    ours_ir=$(instructions "$VANTREL" --home "$home" --quit-when-shown)
    awk -v b="$bare_ir" -v v="$ours_ir" 'BEGIN {
        printf "instructions:   bare %.1fM, vantrel %.1fM, ratio %.2fx\n", b / 1e6, v / 1e6, v / b }'
fi
