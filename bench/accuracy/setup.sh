#!/usr/bin/env bash
# The peers of the accuracy benchmark (bench/accuracy/run.sh), from Debian: Praat (its
# autocorrelation pitch and Burg formants), SPTK (RAPT and SWIPE'), Snack (ESPS pitch and its
# formant tracker, through tclsh), and any further packages named as arguments (the
# real-speech check's). Not needed to build or test quelda.
set -euo pipefail
packages=(praat sptk tcl-snack python3-pandas python3-numpy "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" > /dev/null
