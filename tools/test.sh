#!/usr/bin/env bash
# Builds quelda and runs every test, in an optimised build with warnings as errors, in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, in an -O0 build without the window and
# PNG pages, and in a Clang build, and the tests of the frame workers in a ThreadSanitizer
# build; then checks that these, an -O2 build for this machine's processor, a cross build for
# 64-bit ARM run under qemu, the optimised build with glibc's FMA variants of exp, log, sin
# and cos turned off, each path of the lane-parallel sums forced in turn and 1, 2 and 7 frame
# workers give the same reports, tables and standard output, bit for bit: of the golden cases,
# the sample, an hour of speech, ten minutes and two minutes of a 44.1 kHz stereo WAV
# (decoded, mixed and resampled to 10 kHz); and 1, 2, 7 and all workers the same of twenty
# minutes of a 44.1 kHz stereo WAV and FLAC (decoded in some 200 pieces side by side, behind
# the frames), and so a run that decodes them before its frames (as one with pages does); and
# with --tracks the same tables, tracks and all, of the sample, the two-minute WAV and the
# hour, with the report and standard output of each run as without. The README's table says
# which build is compared on what. It also runs every fuzz target a fixed number of times from a fixed seed
# (tools/fuzz.sh --fixed). The builds after the optimised one are made behind the stages, in
# the time they leave idle (below).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# How each build after the optimised one is configured and built (the fuzz targets' by
# tools/fuzz.sh). -O1 and line tables only in the sanitizer and ThreadSanitizer builds: an
# instrumented build compiles in about half the time of -O2 -g, which matters more on a small
# machine than its slower runs. The -O0 and -march=native builds have no debugging
# information: it changes no instruction and takes about a tenth of their compiler's time.
configure() {
  case $1 in
  ci-sanitize)
    cmake -S . -B build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
      -DQUELDA_SANITIZE=ON -DQUELDA_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
    ;;
  ci-tsan)
    cmake -S . -B build/ci-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELDA_WERROR=ON \
      -DQUELDA_TSAN=ON -DQUELDA_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      >/dev/null
    ;;
  ci-O0)
    # Without precompiled headers: each file's own includes must suffice here.
    cmake -S . -B build/ci-O0 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
      -DQUELDA_WERROR=ON -DQUELDA_BENCH=OFF -DQUELDA_WINDOW=OFF -DQUELDA_PAGES=OFF \
      -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
    ;;
  ci-clang)
    cmake -S . -B build/ci-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
      -DQUELDA_WERROR=ON -DQUELDA_BENCH=OFF >/dev/null
    ;;
  ci-native)
    cmake -S . -B build/ci-native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DQUELDA_WERROR=ON -DQUELDA_NATIVE=ON \
      -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
    ;;
  ci-aarch64)
    cmake -S . -B build/ci-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DQUELDA_WERROR=ON -DQUELDA_WINDOW=OFF -DQUELDA_PAGES=OFF \
      >/dev/null
    ;;
  esac
}
build() {
  case $1 in
  fuzz) FUZZ_BUILD_JOBS=$jobs tools/fuzz.sh --build ;;
  ci-tsan) configure "$1" && cmake --build build/ci-tsan -j"$jobs" --target quelda_tests ;;
  ci-native | ci-aarch64) configure "$1" && cmake --build "build/$1" -j"$jobs" --target quelda ;;
  *) configure "$1" && cmake --build "build/$1" -j"$jobs" ;;
  esac
}
behind=build/ci-behind
# Debian 12's qemu-aarch64-static hangs in the first thread a program starts (a bare
# std::thread does), so the emulated program runs its frames on its own thread.
emulated_quelda="qemu-aarch64-static -L /usr/aarch64-linux-gnu $PWD/build/ci-aarch64/quelda --jobs 1"

# Behind the stages, at the lowest priority, so that it takes only the time they leave idle (a
# configure, a link, a ctest's last long tests): every later build in the order the stages
# need them, each marked done when it ends, then the emulated run of ten minutes, the slowest
# of the comparisons, once the optimised build has made its input.
if [ "${1:-}" = --behind ]; then
  renice -n 19 -p $$ >/dev/null
  for b in ci-sanitize fuzz ci-tsan ci-O0 ci-clang ci-native ci-aarch64; do
    build "$b" >"$behind/$b.log" 2>&1 || echo "failed: the stage builds it again" >>"$behind/$b.log"
    touch "$behind/$b.done"
  done
  until [ -e "$behind/ci-release.done" ]; do sleep 1; done
  mkdir -p "$behind/emulated"
  build/ci-release/bench/quelda_make_speech 6000000 "$behind/emulated/ten-minutes.raw"
  cp samples/quelda.cfg "$behind/emulated/quelda.cfg"
  status=0
  (cd "$behind/emulated" && exec $emulated_quelda --no-display --table ten-minutes.csv \
    ten-minutes.raw quelda.cfg ten-minutes.txt </dev/null >ten-minutes.out) || status=$?
  echo "$status" >"$behind/emulated.status"
  exit 0
fi

tools/setup.sh
unset DISPLAY WAYLAND_DISPLAY || true # the window test starts its own X server

rm -rf "$behind"
mkdir -p "$behind"
# A process group of its own (job control on while it starts), so that the builds behind are
# stopped whole if the script ends before them. Not a session of its own: the kernel would
# share the processor between the sessions, whatever their priority.
set -m
"$PWD/tools/test.sh" --behind </dev/null >/dev/null 2>&1 &
builds_behind=$!
set +m
trap 'kill -- -"$builds_behind" 2>/dev/null || true' EXIT
# A stage waits for the build behind that it needs, then builds it itself: nothing is left to
# do when it was built, and a build that failed behind fails here, with its messages.
build_behind() {
  until [ -e "$behind/$1.done" ] || ! kill -0 "$builds_behind" 2>/dev/null; do sleep 1; done
  build "$1"
}

step_start=$SECONDS
step_name=""
step() {
  [ -z "$step_name" ] || printf '   (%s: %d s)\n' "$step_name" $((SECONDS - step_start))
  step_name=$1
  step_start=$SECONDS
  printf '\n== %s\n' "$*"
}

step "format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
fi

step "optimised build (Release), warnings as errors"
cmake -S . -B build/ci-release -DCMAKE_BUILD_TYPE=Release -DQUELDA_WERROR=ON >/dev/null
cmake --build build/ci-release -j"$jobs"
touch "$behind/ci-release.done"
(cd build/ci-release && ctest --output-on-failure -j"$jobs" --timeout 300)

step "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
build_behind ci-sanitize
# The cluster test checks the job script and the daemons' set-up, the same in every build: the
# optimised build runs it.
(cd build/ci-sanitize && ctest --output-on-failure -j"$jobs" --timeout 600 -E '^slurm_test$')

step "fuzz targets (Clang, libFuzzer, sanitizers): a fixed number of executions from seed 1"
build_behind fuzz
FUZZ_BUILD_JOBS=$jobs tools/fuzz.sh --fixed

step "ThreadSanitizer build: frame workers, files side by side, a live display, decoding behind"
build_behind ci-tsan
# Each test a process of its own, as many side by side as there are cores.
threaded='frame_pipeline|golden|run|batch_run|summary_store|queued_display|track_runs|track_tables'
(cd build/ci-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" \
  --timeout 600 -R "^(($threaded)\\.|audio_pieces\\.frames_)")

step "-O0 build without the window and PNG pages (no SDL2, no libpng), with its tests"
build_behind ci-O0
if ldd build/ci-O0/quelda | grep -Ei 'libSDL2|libpng'; then
  echo "the build without the window and PNG pages links their libraries" >&2
  exit 1
fi
# The web page's script runs the same whatever built the page: its browser test runs in the
# optimised and the sanitizer builds.
(cd build/ci-O0 && ctest --output-on-failure -j"$jobs" --timeout 300 -E '^(slurm_test|html_page.*)$')

step "Clang build (Release), warnings as errors, with its tests"
build_behind ci-clang
# The file of more than 2^31 samples takes some 20 s of a core; the optimised build runs it,
# and the browser test of the web page.
(cd build/ci-clang && ctest --output-on-failure -j"$jobs" --timeout 300 \
  -E '^(slurm_test|html_page.*|long_file\..*)$')

step "builds for comparison: -O2 for this processor (-march=native), 64-bit ARM (cross)"
build_behind ci-native
build_behind ci-aarch64
# -ffp-contract=off must hold on both processors: no fused multiply-add in the analysis.
no_fused() {
  local objdump=$1 pattern=$2 build=$3 fused
  local objects=(build/"$build"/CMakeFiles/quelda_analysis.dir/src/analysis/*.o)
  "$objdump" -d "${objects[@]}" >"build/$build/analysis.s"
  fused=$(grep -cE "\s($pattern)\s" "build/$build/analysis.s" || true)
  if [ "$fused" -ne 0 ]; then
    echo "$build: $fused fused multiply-adds in the analysis" >&2
    exit 1
  fi
  echo "$build: no fused multiply-add in the ${#objects[@]} analysis objects"
}
no_fused objdump 'vfn?m(add|sub)[0-9a-z]*' ci-release
no_fused objdump 'vfn?m(add|sub)[0-9a-z]*' ci-native
no_fused objdump 'vfn?m(add|sub)[0-9a-z]*' ci-O0
no_fused aarch64-linux-gnu-objdump 'fn?m(add|sub)|fml[as]' ci-aarch64

step "the same reports from every build"
out=build/ci-reports
rm -rf "$out"
mkdir -p "$out"
# The speech files, made side by side. Each file its own stem: the outputs of a run are named
# for it.
made=()
for speech in "36000000 hour.raw" "6000000 ten-minutes.raw" \
  "5292000 two-minutes-stereo.wav 44100 2" "52920000 twenty-minutes-wav.wav 44100 2" \
  "52920000 twenty-minutes-flac.flac 44100 2"; do
  set -- $speech
  build/ci-release/bench/quelda_make_speech "$1" "$out/$2" "${@:3}" &
  made+=($!)
done
for pid in "${made[@]}"; do wait "$pid"; done
cp samples/vowels.raw "$out/sample.raw"
cp samples/quelda.cfg "$out/quelda.cfg"
QUELDA_GOLDEN_INPUTS="$PWD/$out/golden" build/ci-release/tests/quelda_tests \
  --gtest_filter='golden.*' >/dev/null

# How each build is run. (glibc chooses its FMA variants of exp, log, sin and cos when the
# processor has FMA; the tunables turn them off.)
declare -A runner=(
  [ci-release]="$PWD/build/ci-release/quelda"
  [ci-sanitize]="$PWD/build/ci-sanitize/quelda"
  [ci-native]="$PWD/build/ci-native/quelda"
  [ci-O0]="$PWD/build/ci-O0/quelda"
  [ci-clang]="$PWD/build/ci-clang/quelda"
  [ci-aarch64]="$emulated_quelda"
  [glibc-no-fma]="env GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 $PWD/build/ci-release/quelda"
  [jobs-1]="$PWD/build/ci-release/quelda --jobs 1"
  [jobs-2]="$PWD/build/ci-release/quelda --jobs 2"
  [jobs-7]="$PWD/build/ci-release/quelda --jobs 7"
  [jobs-all]="$PWD/build/ci-release/quelda --jobs $(nproc)"
  # Praat files read the pre-scan's counts: the recording is decoded before the frames.
  [decoded-first]="$PWD/build/ci-release/quelda --jobs 7 --praat ."
)
# Each path of the lane-parallel sums that this processor runs, forced, in the optimised and
# the -march=native builds.
paths=(release-sse2)
runner[release-sse2]="$PWD/build/ci-release/quelda --vector-path sse2"
for extension in avx2 avx512; do
  flag=$extension
  [ "$extension" = avx512 ] && flag=avx512f
  if grep -qw "$flag" /proc/cpuinfo; then
    runner[release-$extension]="$PWD/build/ci-release/quelda --vector-path $extension"
    runner[native-$extension]="$PWD/build/ci-native/quelda --vector-path $extension"
    paths+=("release-$extension" "native-$extension")
  else
    echo "this processor has no ${extension^^}: that path is not compared"
  fi
done
if grep -qw fma /proc/cpuinfo; then
  # The tunables must take effect, or glibc-no-fma would be ci-release again unnoticed.
  features() { env "$@" /lib64/ld-linux-x86-64.so.2 --list-diagnostics | grep 'features.*active'; }
  if [ "$(features)" = "$(features GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2)" ]; then
    echo "GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 did not turn FMA and AVX2 off" >&2
    exit 1
  fi
else
  echo "this processor has no FMA: glibc-no-fma is the same path as ci-release"
fi

# The report, the table (which holds every float to the last bit, which the report rounds)
# and the standard output of a speech file from run b, in a folder of its own: the report
# names its files, so every run has the same names.
report_folder() {
  local b=$1 file=$2 f
  mkdir -p "$out/$b"
  for f in "$file" quelda.cfg; do
    [ -e "$out/$b/$f" ] || ln "$out/$f" "$out/$b/$f"
  done
}
report() {
  local b=$1 file=$2
  report_folder "$b" "$file"
  env -C "$out/$b" ${runner[$b]} --no-display --table "${file%.*}.csv" "$file" quelda.cfg \
    "${file%.*}.txt" </dev/null >"$out/$b/${file%.*}.out"
}

# The outputs of a speech file from each run, compared with the first; outputs already there
# (made behind the stages) are taken as they are.
compare() {
  local file=$1 b e start=$SECONDS
  local input=${file%.*}
  shift
  for b in "$@"; do
    [ -e "$out/$b/$input.txt" ] || report "$b" "$file"
  done
  for b in "${@:2}"; do
    for e in txt csv out; do
      cmp "$out/$1/$input.$e" "$out/$b/$input.$e"
    done
  done
  echo "$input: identical from $*: $(wc -l <"$out/$1/$input.txt") report lines," \
    "$(wc -l <"$out/$1/$input.csv") table lines ($((SECONDS - start)) s)"
}

# With --tracks: the table of each run, tracks and all, compared with the first's, and each
# run's report and standard output compared with its own run without tracks (made before).
compare_tracks() {
  local file=$1 b start=$SECONDS
  local input=${file%.*}
  shift
  for b in "$@"; do
    [ -e "$out/$b/$input.txt" ] || report "$b" "$file"
    env -C "$out/$b" ${runner[$b]} --no-display --tracks --table "$input.tracks.csv" "$file" \
      quelda.cfg "$input.tracks.txt" </dev/null >"$out/$b/$input.tracks.out"
    cmp <(sed '/^Result File:/d' "$out/$b/$input.txt") \
      <(sed '/^Result File:/d' "$out/$b/$input.tracks.txt")
    cmp "$out/$b/$input.out" "$out/$b/$input.tracks.out"
    cmp "$out/$b/$input.csv" <(cut -d, -f1-25 "$out/$b/$input.tracks.csv")
  done
  for b in "${@:2}"; do
    cmp "$out/$1/$input.tracks.csv" "$out/$b/$input.tracks.csv"
  done
  echo "$input: the same tracks from $*: $(wc -l <"$out/$1/$input.tracks.csv") table lines" \
    "($((SECONDS - start)) s)"
}

# Every golden case run as "quelda --no-display speech.dat c.cfg out.txt" in its folder must
# give its reviewed report; a run that ends in an error gives the golden test's last line.
compare_golden() {
  local b=$1 golden name status start=$SECONDS count=0
  for golden in tests/golden/*.txt; do
    name=$(basename "$golden" .txt)
    # A case whose inputs the golden test does not make (the resampled recording's report is
    # checked by its own test; the 44.1 kHz WAV below compares resampling across builds).
    [ -d "$out/golden/$name" ] || continue
    count=$((count + 1))
    status=0
    env -C "$out/golden/$name" ${runner[$b]} --no-display speech.dat c.cfg out.txt </dev/null \
      >"$out/golden/$name/stdout.txt" || status=$?
    if [ "$status" -ne 0 ]; then
      printf '(ended: %s)\n' "$(cat "$out/golden/$name/stdout.txt")" >>"$out/golden/$name/out.txt"
    fi
    cmp "$golden" "$out/golden/$name/out.txt"
  done
  echo "golden cases: $count reviewed reports from $b ($((SECONDS - start)) s)"
}

compare_golden ci-native
compare_golden ci-aarch64
compare sample.raw ci-release ci-sanitize ci-native ci-O0 ci-clang ci-aarch64 "${paths[@]}" \
  jobs-1 jobs-2 jobs-7
compare hour.raw ci-release ci-sanitize ci-native ci-clang glibc-no-fma "${paths[@]}" jobs-1 \
  jobs-2 jobs-7
compare two-minutes-stereo.wav ci-release ci-sanitize ci-native ci-O0 ci-clang ci-aarch64
compare_tracks sample.raw ci-release ci-sanitize ci-native ci-O0 ci-clang ci-aarch64 \
  glibc-no-fma "${paths[@]}" jobs-1 jobs-2 jobs-7
compare_tracks two-minutes-stereo.wav ci-release ci-native ci-clang jobs-1 jobs-2 jobs-7
compare_tracks hour.raw ci-release jobs-1 jobs-7 "${paths[@]}"
# Before the wait for the emulated run: their one-worker runs leave it a core.
compare twenty-minutes-wav.wav jobs-1 jobs-2 jobs-7 jobs-all decoded-first
compare twenty-minutes-flac.flac jobs-1 jobs-2 jobs-7 jobs-all decoded-first
# The emulated run of ten minutes, made behind the stages from the same input, is taken as
# it is; one that did not end well there is run again here.
until [ -e "$behind/emulated.status" ] || ! kill -0 "$builds_behind" 2>/dev/null; do sleep 1; done
if [ "$(cat "$behind/emulated.status" 2>/dev/null)" = 0 ] &&
  cmp -s "$behind/emulated/ten-minutes.raw" "$out/ten-minutes.raw"; then
  report_folder ci-aarch64 ten-minutes.raw
  cp "$behind"/emulated/ten-minutes.{txt,csv,out} "$out/ci-aarch64/"
fi
compare ten-minutes.raw ci-release ci-O0 ci-aarch64
find "$out" \( -name '*.raw' -o -name '*.wav' -o -name '*.flac' \) -delete
rm -rf "$out/golden" "$behind/emulated/ten-minutes.raw"
step "done"
