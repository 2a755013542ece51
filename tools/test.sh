#!/usr/bin/env bash
# Builds quelda and runs every test, in an optimised build with warnings as errors and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of the frame
# workers in a ThreadSanitizer build; then checks that these, an -O2 build for this machine's
# processor and an -O0 build, the SSE2, AVX2 and AVX-512 paths of the lane-parallel sums
# forced in turn (those the processor runs), and 1, 2 and 7 frame workers and the default,
# give the same report and the same table, bit for bit, of the sample, of an hour of speech,
# of ten minutes and of two minutes of a 44.1 kHz stereo WAV (decoded, mixed and resampled to
# 10 kHz); and that no build fuses a multiply with an add.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
unset DISPLAY WAYLAND_DISPLAY || true   # the window test starts its own X server

step() { printf '\n== %s\n' "$*"; }

step "format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
fi

step "optimised build (Release), warnings as errors"
cmake -S . -B build/ci-release -DCMAKE_BUILD_TYPE=Release -DQUELDA_WERROR=ON >/dev/null
cmake --build build/ci-release -j"$jobs"
(cd build/ci-release && ctest --output-on-failure -j"$jobs" --timeout 300)

step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
  -DQUELDA_SANITIZE=ON -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-sanitize -j"$jobs"
(cd build/ci-sanitize && ctest --output-on-failure -j"$jobs" --timeout 600)

step "ThreadSanitizer build: the runs on frame workers"
cmake -S . -B build/ci-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
  -DQUELDA_TSAN=ON -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-tsan -j"$jobs" --target quelda_tests
TSAN_OPTIONS=halt_on_error=1 build/ci-tsan/tests/quelda_tests \
  --gtest_filter='frame_pipeline.*:golden.*:run.*'

step "builds for comparison: -O2 for this processor (-march=native), and -O0"
cmake -S . -B build/ci-native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
  -DQUELDA_NATIVE=ON -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-native -j"$jobs" --target quelda
cmake -S . -B build/ci-O0 -DCMAKE_BUILD_TYPE=Debug -DQUELDA_WERROR=ON \
  -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
cmake --build build/ci-O0 -j"$jobs" --target quelda

step "the same report and table from every build"
out=build/ci-reports
mkdir -p "$out"
build/ci-release/bench/quelda_make_speech 36000000 "$out/hour.raw"
build/ci-release/bench/quelda_make_speech 6000000 "$out/ten-minutes.raw"
build/ci-release/bench/quelda_make_speech 5292000 "$out/two-minutes-stereo.wav" 44100 2
cp samples/vowels.raw "$out/sample.raw"
cp samples/quelda.cfg "$out/quelda.cfg"
# The report names its files: every build runs in the same folder with the same names. The
# table holds every float to the last bit, which the report rounds. A run is a build folder,
# or build:path for the lane-parallel sums forced onto that path.
compare() {
  local file=$1
  local input=${file%.*}
  shift
  for run in "$@"; do
    local b=${run%%:*} options=()
    if [[ $run == *:* ]]; then
      options=(--vector-path "${run#*:}")
    fi
    (cd "$out" && "../$b/quelda" --no-display "${options[@]}" --table "$input.csv" "$file" \
      quelda.cfg "$input.txt" </dev/null)
    mv "$out/$input.txt" "$out/$input-${run/:/-}.txt"
    mv "$out/$input.csv" "$out/$input-${run/:/-}.csv"
  done
  for run in "${@:2}"; do
    cmp "$out/$input-${1/:/-}.txt" "$out/$input-${run/:/-}.txt"
    cmp "$out/$input-${1/:/-}.csv" "$out/$input-${run/:/-}.csv"
  done
  echo "$input: identical from $*: $(wc -l <"$out/$input-${1/:/-}.txt") report lines," \
    "$(wc -l <"$out/$input-${1/:/-}.csv") table lines"
}
# The same report, table and standard output from 1, 2 and 7 frame workers and the default.
compare_jobs() {
  local file=$1
  local input=${file%.*}
  for j in 1 2 7 default; do
    local option=()
    [ "$j" = default ] || option=(--jobs "$j")
    (cd "$out" && ../ci-release/quelda --no-display "${option[@]}" --table "$input.csv" \
      "$file" quelda.cfg "$input.txt" </dev/null >"$input.out")
    for e in txt csv out; do mv "$out/$input.$e" "$out/$input-jobs-$j.$e"; done
  done
  for j in 2 7 default; do
    for e in txt csv out; do cmp "$out/$input-jobs-1.$e" "$out/$input-jobs-$j.$e"; done
  done
  echo "$input: identical from --jobs 1, 2, 7 and the default"
}
paths=(ci-release:sse2)
for extension in avx2 avx512; do
  flag=$extension
  [ "$extension" = avx512 ] && flag=avx512f
  if grep -qw "$flag" /proc/cpuinfo; then
    paths+=("ci-release:$extension" "ci-native:$extension")
  else
    echo "this processor has no ${extension^^}: that path is not compared"
  fi
done
compare sample.raw ci-release ci-sanitize ci-native ci-O0 "${paths[@]}" ci-O0:sse2
compare hour.raw ci-release ci-sanitize ci-native "${paths[@]}"
compare ten-minutes.raw ci-release ci-O0
compare two-minutes-stereo.wav ci-release ci-sanitize ci-native ci-O0
compare_jobs sample.raw
compare_jobs hour.raw
rm -f "$out"/*.raw "$out"/*.wav

step "no fused multiply-add in the analysis, in any build"
for b in ci-release ci-native ci-O0; do
  if objdump -d --no-show-raw-insn "build/$b/libquelda_analysis.a" | grep -E 'vfn?m(add|sub)'; then
    echo "fused multiply-add in build/$b/libquelda_analysis.a" >&2
    exit 1
  fi
done
echo "none in ci-release, ci-native, ci-O0"
