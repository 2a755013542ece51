#!/usr/bin/env bash
# Installs what quelda needs to build and test on Debian 12, with sudo when not root.
# Does nothing when everything is there already.
set -euo pipefail

packages=(
  g++ cmake make pkg-config   # the build
  libgtest-dev libbenchmark-dev # tests and benchmarks
  libpng-dev                  # PNG pages
  libsdl2-dev                 # the window
  libx11-dev xvfb xdotool imagemagick bsdutils # the window test: X server, keys, screenshots, a terminal
  clang                       # the second compiler whose reports are compared
  g++-aarch64-linux-gnu qemu-user-static # the cross build for 64-bit ARM, run under emulation
)
# Libraries of the cross build are Debian's arm64 packages beside the host's, named NAME:arm64
# here; the arm64 architecture is added to dpkg for them.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "quelda setup: installing ${missing[*]}" >&2
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
  "${missing[@]}" >/dev/null
