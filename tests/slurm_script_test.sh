#!/usr/bin/env bash
# The Slurm array script without a cluster: each case sets the variables Slurm gives a task
# and checks the quelda-batch command line it runs (a stand-in that prints its arguments) or
# its refusal. The real array job is slurm_test.sh's.
# Usage: slurm_script_test.sh SOURCE_DIR
set -uo pipefail
script=$(realpath "$1")/tools/slurm/quelda-array.sbatch
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
printf '#!/bin/sh\nprintf "%%s " "$@"\n' >"$t/batch" && chmod +x "$t/batch"

failures=0
# case DESCRIPTION EXPECTED VARIABLES -- ARGUMENTS: EXPECTED is the command line after
# "--out out --conditions c.cfg", or "refused: TEXT" for status 1 with TEXT in its message.
case_() {
  local what=$1 expected=$2
  shift 2
  local variables=()
  while [ "$1" != -- ]; do variables+=("$1"); shift; done
  shift
  local got status
  got=$(env -i PATH="$PATH" QUELDA_BATCH="$t/batch" "${variables[@]}" bash "$script" out c.cfg "$@" 2>"$t/err")
  status=$?
  if [[ $expected == refused:* ]]; then
    if [ $status -eq 1 ] && grep -qF -- "${expected#refused: }" "$t/err" && [ -z "$got" ]; then
      echo "ok: $what"
      return
    fi
  elif [ $status -eq 0 ] && [ "$got" = "--out out --conditions c.cfg $expected " ]; then
    echo "ok: $what"
    return
  fi
  echo "FAIL: $what (status $status: $got $(cat "$t/err"))"
  failures=$((failures + 1))
}
array() { # array ID MIN MAX STEP COUNT: the variables of a task of an array
  echo SLURM_ARRAY_TASK_ID="$1" SLURM_ARRAY_TASK_MIN="$2" SLURM_ARRAY_TASK_MAX="$3" \
    SLURM_ARRAY_TASK_STEP="$4" SLURM_ARRAY_TASK_COUNT="$5"
}
# shellcheck disable=SC2046
{
  case_ "a range from 1" "--shard 2/3 --resume corpus" $(array 2 1 3 1 3) -- corpus
  case_ "a range from 0" "--shard 1/3 --resume corpus" $(array 0 0 2 1 3) -- corpus
  case_ "a stepped range (1-9:2), task 7" "--shard 4/5 --resume corpus" $(array 7 1 9 2 5) -- corpus
  case_ "a stepped range (1-9:2), task 9" "--shard 5/5 --resume corpus" $(array 9 1 9 2 5) -- corpus
  case_ "a stepped range from 0 (0-20:10)" "--shard 3/3 --resume corpus" $(array 20 0 20 10 3) -- corpus
  case_ "a range without SLURM_ARRAY_TASK_STEP" "--shard 3/3 --resume corpus" \
    SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=3 SLURM_ARRAY_TASK_COUNT=3 -- corpus
  case_ "an uneven list (1,4,9)" "refused: is not evenly numbered" $(array 4 1 9 1 3) -- corpus
  case_ "some tasks again (4,11 of 1-20)" "--shard 11/20 --resume corpus" $(array 11 4 11 7 2) \
    QUELDA_ARRAY_MIN=1 QUELDA_ARRAY_COUNT=20 -- corpus
  case_ "some tasks of a stepped array again" "--shard 4/5 --resume corpus" $(array 7 7 7 1 1) \
    QUELDA_ARRAY_MIN=1 QUELDA_ARRAY_STEP=2 QUELDA_ARRAY_COUNT=5 -- corpus
  case_ "a task off the step" "refused: task 4 is not one of" $(array 4 4 4 1 1) \
    QUELDA_ARRAY_MIN=1 QUELDA_ARRAY_STEP=2 QUELDA_ARRAY_COUNT=5 -- corpus
  case_ "a task past the array" "refused: task 21 is not one of" $(array 21 21 21 1 1) \
    QUELDA_ARRAY_MIN=1 QUELDA_ARRAY_COUNT=20 -- corpus
  case_ "not a number" "refused: SLURM_ARRAY_TASK_ID is 'x'" $(array x 1 3 1 3) -- corpus
  case_ "not an array task" "refused: not an array task" -- corpus
  case_ "the task's CPUs, files at a time" "--shard 1/2 --resume --jobs 8 corpus" \
    $(array 1 1 2 1 2) SLURM_CPUS_PER_TASK=8 -- corpus
  case_ "options passed through, then the inputs" \
    "--shard 1/2 --resume --jobs 8 --table csv --keep-going --pages --jobs=2 corpus/ b.wav" \
    $(array 1 1 2 1 2) SLURM_CPUS_PER_TASK=8 -- --table csv --keep-going --pages --jobs=2 corpus/ b.wav
  case_ "TextGrids, tiers and web pages passed through" \
    "--shard 2/2 --resume --textgrids --tier words --tier phones --html corpus/" \
    $(array 2 1 2 1 2) -- --textgrids --tier words --tier phones --html corpus/
  case_ "a TextGrid folder passed through" \
    "--shard 1/2 --resume --textgrid-dir=tg --html --table csv -- corpus/" \
    $(array 1 1 2 1 2) -- --textgrid-dir=tg --html --table csv -- corpus/
  case_ "\"--\" before inputs whose names begin with --" \
    "--shard 1/2 --resume --svg -- --odd.raw" $(array 1 1 2 1 2) -- --svg -- --odd.raw
  case_ "--shard is the script's own" "refused: --shard is the script's own" \
    $(array 1 1 2 1 2) -- --shard=1/1 corpus
  case_ "--out is the script's own" "refused: --out is the script's own" \
    $(array 1 1 2 1 2) -- --out elsewhere corpus
  case_ "too few arguments" "refused: usage: sbatch" $(array 1 1 2 1 2) --
}
echo "$failures failures"
[ $failures -eq 0 ]
