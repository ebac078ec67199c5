#!/usr/bin/env bash
# The Debian package end to end, on this machine (as root, or through sudo): built by scripts/package.sh,
# checked by lintian (no errors), installed with apt-get, its programs, manual pages, desktop entry,
# AppStream metadata and bash completion tried where they were installed, then purged, after which
# nothing the package put under /usr may be left.
#   tests/package/package_test.sh [PACKAGE.deb]     (without one, scripts/package.sh builds it)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

if [ $# -ge 1 ]; then
    package=$(realpath "$1")
else
    package=$(realpath "$(scripts/package.sh | tail -n 1)")
fi
version=$(dpkg-deb -f "$package" Version)
echo "== $(basename "$package")"
dpkg-deb -f "$package" Package Version Depends Recommends Suggests

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
check() { # what, command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

echo "== lintian"
# Errors fail the test; the warnings left are listed in the README (Install) with the reason for each.
lintian --fail-on error --tag-display-limit 0 "$package" || fail "lintian reports errors"

echo "== install"
# A run that stopped half-way may have left the package installed.
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q installed; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq vantrel >/dev/null
fi
# Recommends are left out so the run adds nothing else to the machine it tests on.
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$package" \
    >/dev/null
mapfile -t installed < <(dpkg-query -L vantrel)

echo "== installed"
for program in vantrel vantrel-cli vantrel-testserver; do
    path=$(command -v "$program" || true)
    check "$program is /usr/bin/$program" test "$path" = "/usr/bin/$program"
    # No display is needed to ask a program its version or its options.
    first=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version | head -n 1)
    check "$program --version says '$program ${version%%-*}'" test "$first" = "$program ${version%%-*}"
    status=0
    usage=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --help 2>/dev/null) || status=$?
    check "$program --help prints its usage and succeeds" test "$status" -eq 0 -a -n "$usage" \
        -a "${usage:0:7}" = "Usage: "
    manual=$(man -w "$program" 2>/dev/null || true)
    check "man -w $program finds /usr/share/man/man1/$program.1.gz" \
        test "$manual" = "/usr/share/man/man1/$program.1.gz"
    if [ -n "$manual" ] && command -v mandoc >/dev/null; then
        check "mandoc -T lint $program.1" mandoc -T lint -W warning "$manual"
    fi
done
check "desktop-file-validate" desktop-file-validate /usr/share/applications/io.vantrel.Vantrel.desktop
check "appstreamcli validate" \
    appstreamcli validate --strict --no-net /usr/share/metainfo/io.vantrel.Vantrel.metainfo.xml
check "the bookmark type is registered" grep -q 'application/x-vantrel-bookmark' /usr/share/mime/globs2
check "the vantrel: handler is in the desktop cache" \
    grep -q 'x-scheme-handler/vantrel=io.vantrel.Vantrel.desktop' /usr/share/applications/mimeinfo.cache
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256 scalable; do
    ls /usr/share/icons/hicolor/$size/apps/vantrel.* >/dev/null 2>&1 || fail "no $size icon"
done
check "bash completion of vantrel-cli --he<Tab> and more" bash tests/package/completion_test.sh installed

echo "== purge"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq vantrel >/dev/null
left=()
for path in "${installed[@]}"; do
    case $path in /usr/*) ;; *) continue ;; esac
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        # A folder may stay only when another package owns it too.
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done
if [ "${#left[@]}" -eq 0 ]; then
    echo "ok: nothing the package put under /usr is left (${#installed[@]} paths)"
else
    fail "left after the purge: ${left[*]}"
fi
cd "$root"
[ "$failures" -eq 0 ] && echo "Package test passed."
