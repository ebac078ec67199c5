#!/usr/bin/env bash
# Builds the Debian package: a lean Release build (no tests, benchmarks or fuzzers) in build-package with
# Debian's hardening flags, then `cpack -G DEB`. The package lands in build-package/ as
# vantrel_VERSION_ARCH.deb; its path is the last line printed.
#   scripts/package.sh        (BUILD_DIR picks another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build-package}

# The version of the build, the changelog and the AppStream releases must agree.
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
date=$(sed -n 's/^set(VANTREL_RELEASE_DATE \([0-9-]*\))/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
release=$(sed -n 's/.*<release version="\([^"]*\)" date="\([^"]*\)".*/\1 \2/p' \
    resources/desktop/io.vantrel.Vantrel.metainfo.xml | head -n 1)
if [ -z "$version" ] || [ "$changelog" != "$version" ] || [ "$release" != "$version $date" ]; then
    echo "package.sh: the version is '$version' ($date) in CMakeLists.txt, '$changelog' in" \
        "cmake/debian/changelog and '$release' in the AppStream releases" >&2
    exit 1
fi

# Debian's build flags: fortified functions, stack protector, relocation read-only, PIE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Without -g: the package ships stripped programs and no debug symbols, and the build is quicker.
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed "s/^-g //; s/ -g / /")"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF \
    -DVANTREL_FUZZ=OFF -DVANTREL_SANITIZE=OFF -DVANTREL_WERROR=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    "-DCMAKE_CXX_FLAGS=$cflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$BUILD" --parallel 2
rm -f "$BUILD"/vantrel_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
package=$(ls "$BUILD"/vantrel_*.deb)
echo "$package"
