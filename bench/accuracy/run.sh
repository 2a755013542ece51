#!/usr/bin/env bash
# bench/accuracy/run.sh BUILD_DIR OUT_DIR [SEED]
# Remakes the accuracy table: writes the synthetic corpus with its truth (seed 1 unless
# SEED), runs the tracks (BUILD_DIR/bench/quelda_track_tool), quelda's per-frame analysis
# (BUILD_DIR/quelda --table) and the peers (Praat, SPTK's RAPT and SWIPE', Snack; see
# setup.sh) on every file, and scores them: OUT_DIR/accuracy.md, the Markdown tables of the
# README, and OUT_DIR/scores.csv, every figure. A peer that is not installed is left out.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
seed=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
corpus=$out/corpus
work=$out/results
rm -rf "$corpus" "$work"
mkdir -p "$corpus" "$work"
"$build/bench/quelda_make_corpus" "$corpus" --seed "$seed"
tail -n +2 "$corpus/corpus.csv" | cut -d, -f1 | sed "s|^|$corpus/|" > "$work/list.txt"

# quelda's per-frame analysis, at the file's rate, 10 ms frames, the widest specified range;
# --keep-going, for a frame whose prediction error comes out at or below zero (at order 14 it
# comes) would end the run, and the frames after it would go unscored.
for fs in 10000 16000; do
  order=$(( fs == 10000 ? 10 : 14 ))
  printf 'Sample Freq  = %d\nMin. Pitch   = 80\nMax. Pitch   = 500\nFrame Length = 10\nWindowLength = 25.6\nPixels/Frame = 2\nVoiced Thres = 0.8\nAmpl. Thres  = 100\nLPC Order    = %d\n' \
    "$fs" "$order" > "$work/quelda_$fs.cfg"
done
n=0
while read -r wav; do
  name=$(basename "$wav" .wav)
  fs=$(echo "$name" | cut -d_ -f3)
  "$build/bench/quelda_track_tool" "$wav" "$work/$name.tracks.csv" &
  "$build/quelda" --no-display --keep-going --table "$work/$name.quelda.csv" "$wav" \
    "$work/quelda_$fs.cfg" > /dev/null 2>&1 &
  n=$((n + 1))
  if (( n % 4 == 0 )); then wait; fi
done < "$work/list.txt"
wait

if command -v praat > /dev/null; then
  praat --run "$here/peers.praat" "$work/list.txt" "$work" > /dev/null
fi
if [ -x /usr/libexec/sptk/bin/pitch ]; then
  "$python" "$here/peers_sptk.py" "$work/list.txt" "$work"
fi
if tclsh <<< 'package require snack' > /dev/null 2>&1; then
  tclsh "$here/peers_snack.tcl" "$work/list.txt" "$work" 2> /dev/null
fi
PYTHONDONTWRITEBYTECODE=1 "$python" "$here/score.py" "$corpus" "$work" "$out"
echo "accuracy: $out/accuracy.md" >&2
