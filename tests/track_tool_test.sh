#!/usr/bin/env bash
# quelda_track_tool, the accuracy benchmark's way to the tracks: a raw file at --fs gives the
# rows its WAV gives, --help its usage, and every bad input one line on standard error,
# status 1 and no CSV.
# Usage: track_tool_test.sh QUELDA_TRACK_TOOL SOURCE_DIR
set -uo pipefail
tool=$1
samples=$2/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "track_tool_test: FAILED: $*" >&2
  failures=$((failures + 1))
}

"$tool" "$samples/vowels.wav" wav.csv || fail "the WAV"
"$tool" "$samples/vowels.raw" raw.csv --fs 10000 || fail "the raw file at --fs 10000"
cmp -s wav.csv raw.csv || fail "the raw file's rows are not the WAV's"
[ "$(wc -l < raw.csv)" -gt 100 ] || fail "too few rows: $(wc -l < raw.csv)"
if ! "$tool" --help > help.txt 2>&1 || ! grep -q '^usage: quelda_track_tool IN_FILE OUT.csv' help.txt; then
  fail "--help"
fi

# NAME | arguments (OUT is the CSV that must not be made) | what standard error says
while IFS='|' read -r name args said; do
  [ -n "$name" ] || continue
  rm -f out.csv
  # shellcheck disable=SC2086 # the arguments are split as written
  "$tool" ${args//SAMPLES/$samples} > stdout.txt 2> stderr.txt
  status=$?
  [ $status -eq 1 ] || fail "$name: status $status"
  [ ! -e out.csv ] || fail "$name: a CSV was made"
  [ ! -s stdout.txt ] || fail "$name: standard output: $(cat stdout.txt)"
  if [ "$(wc -l < stderr.txt)" -ne 1 ] || ! grep -q '^quelda_track_tool: ' stderr.txt ||
    ! grep -qF "$said" stderr.txt; then
    fail "$name: standard error: $(cat stderr.txt)"
  fi
done < <(sed 's/ *| */|/g; s/ *$//' <<'CASES'
no file                  | nosuch.wav out.csv                          | ** Error to open nosuch.wav **
a folder                 | SAMPLES out.csv                             | ** Error to open
a raw file without --fs  | SAMPLES/vowels.raw out.csv                  | holds raw samples: give their rate with --fs HZ
--fs not a number        | SAMPLES/vowels.raw out.csv --fs abc         | option '--fs' needs a whole number of Hz from 6400 to 32000, not 'abc'
--fs below the range     | SAMPLES/vowels.raw out.csv --fs 5000        | not '5000'
--fs with no value       | SAMPLES/vowels.raw out.csv --fs             | option '--fs' needs a value
--fs for a WAV           | SAMPLES/vowels.wav out.csv --fs 16000       | says its rate, 10000 Hz; --fs is for raw files
a frame of 0 ms          | SAMPLES/vowels.wav out.csv --frame-ms 0     | option '--frame-ms' needs a number of ms from 1 to 1000
a bad pitch range        | SAMPLES/vowels.wav out.csv --pitch-range 9  | option '--pitch-range' needs MIN:MAX
an unknown cost          | SAMPLES/vowels.wav out.csv --cost nope=1    | option '--cost' names no cost
an unknown option        | SAMPLES/vowels.wav out.csv --bogus          | unknown option '--bogus'
no CSV named             | SAMPLES/vowels.wav                          | needs IN_FILE and OUT.csv
CASES
)

if [ $failures -gt 0 ]; then
  exit 1
fi
echo "track_tool_test: passed"
