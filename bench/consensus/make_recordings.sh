#!/usr/bin/env bash
# bench/consensus/make_recordings.sh OUT_DIR
# Writes the real-speech set of the consensus check from recordings that Debian packages ship
# (see setup.sh): one file a voice, at 10 and 16 kHz, mono, 16-bit WAV, converted by sox (its
# own resampler, repeatable dither), each normalised to a peak of -3 dBFS:
#   alsa-utils      /usr/share/sounds/alsa/*.wav without Noise.wav: eight channel names
#                   ("Front Center", ...), one voice, 48 kHz
#   ktuberling-data /usr/share/ktuberling/sounds/LANG/*.ogg and *.wav: words of the game,
#                   one voice a language; the first 12 files of each language whose
#                   source rate is at least 22050 Hz (the 8 kHz and Opus sets are left
#                   out; the sr@ variants are the sr voice), joined in order
# Writes OUT_DIR/NAME_FS.wav and OUT_DIR/list.txt (their paths, one a line).
set -euo pipefail
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$out/list.txt"

# voice NAME FILE...: joins the files into one recording per rate.
voice() {
  local name=$1
  shift
  local parts=() i=0
  for f in "$@"; do
    # Every piece to one rate and one channel first, so that sox can join them.
    sox -R -V1 "$f" -c 1 -r 48000 -b 16 "$work/$name.$i.wav" remix -
    parts+=("$work/$name.$i.wav")
    i=$((i + 1))
  done
  sox -R -V1 "${parts[@]}" "$work/$name.wav"
  for fs in 10000 16000; do
    sox -R -V1 "$work/$name.wav" -r "$fs" -b 16 "$out/${name}_$fs.wav" norm -3
    echo "$out/${name}_$fs.wav" >> "$out/list.txt"
  done
  rm -f "$work/$name".*
}

alsa=()
for f in /usr/share/sounds/alsa/*.wav; do
  [ "$(basename "$f")" = Noise.wav ] || alsa+=("$f")
done
[ ${#alsa[@]} -gt 0 ] && voice alsa "${alsa[@]}"

root=/usr/share/ktuberling/sounds
if [ -d "$root" ]; then
  for dir in "$root"/*/; do
    lang=$(basename "$dir")
    case $lang in *@*) continue ;; esac # the same voice as the plain language
    picked=()
    for f in "$dir"*.ogg "$dir"*.wav; do
      [ -e "$f" ] || continue
      rate=$(soxi -r "$f" 2> /dev/null) || continue # Opus files: sox cannot read them
      [ "$rate" -ge 22050 ] || continue
      picked+=("$f")
      [ ${#picked[@]} -eq 12 ] && break
    done
    [ ${#picked[@]} -ge 6 ] && voice "ktuberling-$lang" "${picked[@]}"
  done
fi
if [ ! -s "$out/list.txt" ]; then
  echo "make_recordings.sh: no recordings found; run setup.sh" >&2
  exit 1
fi
