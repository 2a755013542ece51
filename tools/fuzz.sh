#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with Clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz, and runs every one of them:
#   tools/fuzz.sh SECONDS           each target for SECONDS, from fresh random seeds, growing its
#                                   corpus in build/fuzz/corpus/NAME from one run to the next;
#   tools/fuzz.sh --fixed [RUNS]    each target for a fixed number of executions (its own, about
#                                   20 s on one core, or RUNS) from seed 1, starting from its
#                                   seeds and regressions only: the same every time (the test
#                                   command); the targets run side by side, one a core;
#   tools/fuzz.sh --build           builds them and runs none.
# FUZZ_JOBS=N runs N processes for each target (libFuzzer's -fork). A crash, a hang, a leak or a
# failed check stops the target and leaves its input in build/fuzz/findings; the script then
# fails. Such an input belongs in fuzz/regressions/NAME once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/fuzz.sh SECONDS | tools/fuzz.sh --fixed [RUNS] | tools/fuzz.sh --build" >&2
  exit 2
}
fixed=0
amount=
build_only=0
[ $# -ge 1 ] || usage
if [ "$1" = --build ]; then
  [ $# -eq 1 ] || usage
  build_only=1
elif [ "$1" = --fixed ]; then
  fixed=1
  shift
  [ $# -le 1 ] || usage
  amount=${1:-}
else
  [ $# -eq 1 ] || usage
  amount=$1
fi
[ -z "$amount" ] || [[ $amount =~ ^[0-9]+$ ]] || usage

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELDA_FUZZ=ON -DQUELDA_WERROR=ON -DQUELDA_TESTS=OFF -DQUELDA_BENCH=OFF >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target quelda_fuzz_targets
[ $build_only -eq 0 ] || exit 0
mkdir -p "$build/findings"

# The dictionary of a target: the condition file's words, the speech files', or both.
dictionary() {
  case $1 in
  conditions) cat fuzz/conditions.dict ;;
  report_run) cat fuzz/conditions.dict fuzz/speech.dict ;;
  batch_list) cat fuzz/batch_list.dict ;;
  textgrid) cat fuzz/textgrid.dict ;;
  *) cat fuzz/speech.dict ;;
  esac
}
# Executions of a target in the test command: about 20 s on one core each, or fewer where
# coverage stops growing long before (the raw reader's edges and features are all found in
# the first 400 from seed 1, and none in the 36000 after 4000).
fixed_runs() {
  case $1 in
  conditions) echo 400000 ;;
  report_run) echo 2000 ;;
  audio_speech) echo 6000 ;;
  batch_list) echo 20000 ;;
  textgrid) echo 300000 ;;
  raw_speech) echo 4000 ;;
  *) echo 40000 ;;
  esac
}
# Inputs a target takes: the run draws pages for every input, so it gets shorter ones.
max_len() {
  case $1 in
  conditions | batch_list) echo 1024 ;;
  report_run) echo 4096 ;;
  *) echo 8192 ;;
  esac
}

# Runs one target with its dictionary, seeds and regressions; its status is the fuzzer's.
fuzz_one() {
  local target=$1 name=$2 dict corpus limit inputs
  dict="$build/$name.dict"
  dictionary "$name" >"$dict"
  if [ $fixed -eq 1 ]; then
    corpus="$build/fixed-corpus/$name"
    rm -rf "$corpus"
    limit=(-runs="${amount:-$(fixed_runs "$name")}" -seed=1)
  else
    corpus="$build/corpus/$name"
    limit=(-max_total_time="$amount")
    [ -n "${FUZZ_JOBS:-}" ] && limit+=(-fork="$FUZZ_JOBS")
  fi
  mkdir -p "$corpus"
  inputs=("$corpus" "fuzz/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  # New inputs go into the first folder only; standard output (the program's notes) is closed.
  "$target" "${limit[@]}" -dict="$dict" -max_len="$(max_len "$name")" -timeout=20 \
    -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" \
    "${inputs[@]}"
}

failed=()
if [ $fixed -eq 1 ]; then
  # The fixed runs do not depend on one another: as many side by side as there are cores,
  # each one's output shown whole once it has ended, in the targets' order.
  logs="$build/fixed-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  names=()
  for target in "$build"/fuzz/fuzz_*; do
    name=${target##*/fuzz_}
    names+=("$name")
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
      sleep 0.2
    done
    (
      status=0
      fuzz_one "$target" "$name" >"$logs/$name.log" 2>&1 || status=$?
      echo "$status" >"$logs/$name.status"
    ) &
  done
  wait
  for name in "${names[@]}"; do
    printf '\n== fuzz_%s\n' "$name"
    cat "$logs/$name.log"
    [ "$(cat "$logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
  done
else
  for target in "$build"/fuzz/fuzz_*; do
    name=${target##*/fuzz_}
    printf '\n== fuzz_%s\n' "$name"
    fuzz_one "$target" "$name" || failed+=("$name")
  done
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}; their inputs are in $build/findings" >&2
  exit 1
fi
