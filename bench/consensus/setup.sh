#!/usr/bin/env bash
# What the real-speech check (bench/consensus/run.sh) needs from Debian: the peers of the
# accuracy benchmark (bench/accuracy/setup.sh), sox to convert, and the packages whose
# recordings it uses: alsa-utils (the speaker test's channel names, GPL-2) and
# ktuberling-data (the game's spoken words in many languages, GPL-2+). Not needed to build or
# test quelda.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../accuracy/setup.sh"
packages=(alsa-utils ktuberling-data sox libsox-fmt-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" > /dev/null
