#!/usr/bin/env bash
# The figures of a corpus: 200 one-minute files of the benchmarks' speech-like signal at
# 10 kHz, analysed by quelda-batch with every core, by quelda-batch one file at a time (its
# frame workers on every core), and by a shell loop of quelda runs; then the cost per audio
# hour. Usage: bench/corpus_figures.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
work=${2:-$(mktemp -d)}
mkdir -p "$work/corpus"
cd "$work"
cp "$source_dir/samples/quelda.cfg" quelda.cfg
"$build/bench/quelda_make_speech" 600000 corpus/s001.raw
for i in $(seq -f %03g 2 200); do cp corpus/s001.raw "corpus/s$i.raw"; done
cores=$(nproc)
echo "$cores cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
timed() { # timed LABEL COMMAND...: wall and CPU seconds
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s wall, %U s user, %S s system" "$@" >/dev/null
}
rm -rf out-all out-one loop && mkdir loop
timed "quelda-batch --jobs $cores" "$build/quelda-batch" --out out-all --jobs "$cores" corpus
timed "quelda-batch --jobs 1" "$build/quelda-batch" --out out-one --jobs 1 corpus
timed "shell loop of quelda --jobs 1" bash -c \
  'for f in corpus/*.raw; do "$0" --no-display --jobs 1 "$f" quelda.cfg "loop/$(basename "$f" .raw).txt"; done' \
  "$build/quelda"
timed "shell loop of quelda (frame workers on every core)" bash -c \
  'for f in corpus/*.raw; do "$0" --no-display "$f" quelda.cfg "loop/$(basename "$f" .raw).txt"; done' \
  "$build/quelda"
echo "audio: 200 minutes = 3.333 hours; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
