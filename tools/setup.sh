#!/usr/bin/env bash
# Installs what quelda needs to build and test on Debian 12, with sudo when not root.
# Does nothing when everything is there already.
set -euo pipefail

packages=(
  g++ cmake make pkg-config   # the build
  libgtest-dev libbenchmark-dev # tests and benchmarks
  libpng-dev zlib1g-dev       # PNG pages; pages kept in memory, deflated
  libsndfile1-dev libsoxr-dev # audio files in: decoding, resampling
  libsdl2-dev                 # the window
  libfftw3-dev                # --html: the spectrogram's Fourier transform
  libvorbis-dev libogg-dev    # --html: a long page's audio, Ogg Vorbis
  chromium chromium-driver python3-selenium # the page test: a headless browser, driven
  python3-pil                 # the page test reads its screenshots
  firefox-esr                 # the page test: the page opened in Firefox too
  libx11-dev xvfb xdotool imagemagick bsdutils # the window test: X server, keys, screenshots, a terminal
  python3-pandas              # the tables test loads CSV, TSV and JSON tables as the README does
  binutils                    # objdump: the build comparison reads the disassembly
  locales                     # the locale test compiles a locale with decimal commas
  clang clang-format          # the second compiler whose reports are compared; the format check
  libfuzzer-14-dev            # the fuzz targets: libFuzzer with Clang's sanitizers
  g++-aarch64-linux-gnu qemu-user-static # the cross build for 64-bit ARM, run under emulation
  libsndfile1-dev:arm64 libsoxr-dev:arm64 zlib1g-dev:arm64 libfftw3-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64 # the cross build's libraries
  pybind11-dev python3-dev python3-numpy # the Python module, for Debian's /usr/bin/python3
  python3-pytest              # its tests
  python3-setuptools python3-wheel python3-venv python3-pip # pip install . of the module, offline
  slurm-wlm munge             # the array job test: a cluster of its own
  praat                       # TextGrids and the files for Praat, checked by Praat itself
)
# The accuracy benchmark's peers (Praat, SPTK, Snack) are installed apart, by
# bench/accuracy/setup.sh: neither the build nor the tests need them.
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
# Packages with services (Slurm's and munge's daemons) must not start them here: the tests
# start their own. A policy-rc.d that refuses every start does that while the packages go in.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
  "${missing[@]}" >/dev/null || status=$?
[ -n "$own_policy" ] && "${sudo[@]}" rm -f "$policy"
exit $status
