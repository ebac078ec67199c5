#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#  - formatting check (clang-format-14)
#  - one clang-14 build with AddressSanitizer + UndefinedBehaviorSanitizer and libFuzzer instrumentation,
#    warnings as errors; the whole CTest suite runs on it
#  - each fuzz target for FUZZ_SECONDS (default 20) on its committed corpus
#  - the terminal client must not link QtGui or QtWidgets
#  - the Debian package: built (Release, build-package), checked by lintian, installed on this machine,
#    tried, and purged again (tests/package/package_test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
BUILD=${BUILD_DIR:-build-test}

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools bench -name '*.cpp' -o -name '*.h')
clang-format-14 --dry-run --Werror "${sources[@]}"

echo "== build (clang-14, ASan + UBSan, fuzz instrumentation)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVANTREL_SANITIZE=ON -DVANTREL_FUZZ=ON -DVANTREL_BENCH=ON -DVANTREL_WERROR=ON >/dev/null
cmake --build "$BUILD" --parallel 2

echo "== tests"
ctest --test-dir "$BUILD" --output-on-failure --parallel 2 --timeout 900

echo "== fuzzing (${FUZZ_SECONDS}s per target)"
for fuzzer in "$BUILD"/tests/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer"); name=${name#fuzz_}
    work=$(mktemp -d)
    cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
    echo "-- $name"
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "$work" 2>&1 | tail -n 3
    rm -rf "$work"
done

echo "== layering"
if [ -x "$BUILD/src/cli/vantrel-cli" ]; then
    if ldd "$BUILD/src/cli/vantrel-cli" | grep -E 'libQt6(Gui|Widgets)'; then
        echo "vantrel-cli must not link QtGui or QtWidgets" >&2
        exit 1
    fi
fi

echo "== package"
tests/package/package_test.sh
echo "All tests passed."
