#!/usr/bin/env bash
# bench/consensus/run.sh BUILD_DIR OUT_DIR
# The real-speech check: makes the recordings (make_recordings.sh, sox), runs the tracks
# (BUILD_DIR/bench/quelda_track_tool), quelda's per-frame analysis (BUILD_DIR/quelda --table)
# and the peers of the accuracy benchmark (Praat, SPTK's RAPT and SWIPE', Snack; its scripts
# in bench/accuracy/) on every file, builds a reference from where the peers agree and scores
# every method against it: OUT_DIR/consensus.md (the tables) and OUT_DIR/scores.csv. Needs
# the peers (setup.sh); without all four f0 peers there is no consensus.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
accuracy=$here/../accuracy
python=/usr/bin/python3
for tool in praat tclsh sox /usr/libexec/sptk/bin/pitch; do
  if ! command -v "$tool" > /dev/null; then
    echo "run.sh: $tool not found; run $here/setup.sh" >&2
    exit 1
  fi
done
recordings=$out/recordings
work=$out/results
rm -rf "$recordings" "$work"
mkdir -p "$recordings" "$work"
"$here/make_recordings.sh" "$recordings"
list=$recordings/list.txt

# quelda's per-frame analysis as in the accuracy benchmark: the file's rate, 10 ms frames,
# the widest specified range; --keep-going, for a real voice may bring a frame whose
# prediction error comes out at or below zero, which would end the run.
for fs in 10000 16000; do
  order=$(( fs == 10000 ? 10 : 14 ))
  printf 'Sample Freq  = %d\nMin. Pitch   = 80\nMax. Pitch   = 500\nFrame Length = 10\nWindowLength = 25.6\nPixels/Frame = 2\nVoiced Thres = 0.8\nAmpl. Thres  = 100\nLPC Order    = %d\n' \
    "$fs" "$order" > "$work/quelda_$fs.cfg"
done
n=0
while read -r wav; do
  name=$(basename "$wav" .wav)
  fs=${name##*_}
  "$build/bench/quelda_track_tool" "$wav" "$work/$name.tracks.csv" &
  "$build/quelda" --no-display --keep-going --table "$work/$name.quelda.csv" "$wav" \
    "$work/quelda_$fs.cfg" > /dev/null 2>&1 &
  n=$((n + 1))
  if (( n % 4 == 0 )); then wait; fi
done < "$list"
wait

praat --run "$accuracy/peers.praat" "$list" "$work" > /dev/null &
"$python" "$accuracy/peers_sptk.py" "$list" "$work" &
tclsh "$accuracy/peers_snack.tcl" "$list" "$work" > /dev/null 2>&1 &
wait
PYTHONDONTWRITEBYTECODE=1 "$python" "$here/score.py" "$list" "$work" "$out"
echo "consensus: $out/consensus.md" >&2
