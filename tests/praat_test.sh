#!/usr/bin/env bash
# Praat itself against quelda: the TextGrids of tests/textgrid written again by the Praat
# installed and read back exactly by the reader's tests; then the files of --praat read by
# Praat and compared with quelda's tables.
# Usage: praat_test.sh QUELDA_TESTS SOURCE_DIR QUELDA. Skipped (77) without Praat.
set -euo pipefail
tests=$1
source_dir=$2
quelda=$3
praat=$(command -v praat_nogui || command -v praat || true)
if [ -z "$praat" ]; then
  echo "praat_test: no praat; skipped" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/fixtures"
"$praat" --run "$source_dir/tests/textgrid/make_fixtures.praat" "$work/fixtures"
QUELDA_TEXTGRID_FIXTURES="$work/fixtures" "$tests" \
  --gtest_filter='textgrid.those_praat_wrote_read_back_exactly:textgrid.line_ends_*'
/usr/bin/python3 "$source_dir/tests/praat_round_trip.py" "$quelda" "$source_dir" "$praat" \
  "$work/fixtures/utf8_long.TextGrid"
echo "praat_test: passed"
