#!/usr/bin/env bash
# Installs what is missing, builds the programs in build/ and starts them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF >/dev/null
cmake --build build --parallel 2
# The windowed program when there is a display to show it on, else the terminal client; either way it is
# connected to the test server started with demo content in the background.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec scripts/demo-gui.sh "$@"
fi
echo "No display found: starting the terminal client instead of the windowed program."
exec scripts/demo.sh "$@"
