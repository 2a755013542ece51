#!/usr/bin/env bash
# The figures of recordings: an hour of the benchmarks' speech-like signal as 10 kHz raw
# samples and as 44.1 kHz stereo WAV, FLAC, MP3 and Ogg Vorbis, each analysed at the sample
# conditions with 1, 2, 4, 8 and every core's frame workers; wall time, user CPU and peak
# resident memory of each run, and each format's wall time and CPU over the raw hour's at the
# same job count. The runs go round by round, every file and job count once a round, so that
# a busy spell of the machine falls on all of them alike; each cell is its quickest round.
# Usage: bench/recording_figures.sh BUILD_DIR [WORK_DIR [ROUNDS [FORMATS]]]
#   FORMATS: a list such as "raw wav flac" (default: raw wav flac mp3 ogg)
# The files (about 1.2 GB) are made in WORK_DIR and deleted at the end, unless KEEP_FILES is
# set (for another run, of another build, on the same files).
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
work=${2:-$(mktemp -d)}
rounds=${3:-2}
formats=${4:-raw wav flac mp3 ogg}
mkdir -p "$work"
cd "$work"
[ -n "${KEEP_FILES:-}" ] || trap 'rm -f hour.raw hour.wav hour.flac hour.mp3 hour.ogg hour.txt' EXIT
cp "$source_dir/samples/quelda.cfg" quelda.cfg
for f in $formats; do
  if [ -e "hour.$f" ]; then
    continue # made before, by this script's own commands
  elif [ "$f" = raw ]; then
    "$build/bench/quelda_make_speech" 36000000 hour.raw
  else
    "$build/bench/quelda_make_speech" 158760000 "hour.$f" 44100 2
  fi
done
cores=$(nproc)
echo "$cores cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A wall cpu rss
for r in $(seq "$rounds"); do
  for j in 1 2 4 8 "$cores"; do
    for f in $formats; do
      line=$(/usr/bin/time -f "%e %U %M" "$build/quelda" --no-display --jobs "$j" "hour.$f" \
        quelda.cfg hour.txt 2>&1 >/dev/null | tail -1)
      read -r w u m <<<"$line"
      key="$f,$j"
      if [ -z "${wall[$key]:-}" ] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN{exit !(a<b)}'; then
        wall[$key]=$w
        cpu[$key]=$u
        rss[$key]=$m
      fi
    done
  done
done
printf '%-5s %5s %9s %9s %8s %8s %8s\n' file jobs wall_s user_s rss_MB wall/raw cpu/raw
for j in 1 2 4 8 "$cores"; do
  for f in $formats; do
    key="$f,$j"
    awk -v f="$f" -v j="$j" -v w="${wall[$key]}" -v u="${cpu[$key]}" -v m="${rss[$key]}" \
      -v rw="${wall[raw,$j]:-0}" -v ru="${cpu[raw,$j]:-0}" 'BEGIN {
        printf "%-5s %5s %9.2f %9.2f %8.1f", f, j, w, u, m / 1024
        if (rw > 0) printf " %8.2f %8.2f", w / rw, u / ru
        printf "\n" }'
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
