#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need (skips what is already there).
set -euo pipefail
packages=(
    build-essential cmake ninja-build ccache pkg-config git
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
    clang-14 libclang-rt-14-dev clang-format-14
    dante-server tinyproxy xvfb xauth dbus-daemon dbus-session-bus-common
    libxml2-utils nginx-light curl python3
    libsecret-1-dev gnome-keyring dbus
    libedit-dev
    xdg-utils desktop-file-utils shared-mime-info libglib2.0-bin
    qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
    dpkg-dev fakeroot file lintian appstream mandoc man-db bash-completion
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
