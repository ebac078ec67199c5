#!/usr/bin/env bash
# Installs what is missing, builds the programs in build/ and starts them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF >/dev/null
cmake --build build --parallel 2
if [ -x scripts/demo.sh ]; then
    exec scripts/demo.sh "$@"
fi
echo "Built:"
find build -maxdepth 4 -type f -executable -name 'vantrel*' | sort
