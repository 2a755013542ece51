#!/usr/bin/env bash
# A corpus as a Slurm array job, one shard of the sorted inputs per array task:
#   sbatch --array=1-10 --cpus-per-task=32 tools/slurm/quelda-array.sbatch \
#       OUT CONDITIONS [quelda-batch options...] [--] INPUT...
# Task K of N runs `quelda-batch --out OUT --conditions CONDITIONS --shard K/N --resume
# --jobs CPUS [options...] [--] INPUT...`, as many files at a time as the task has CPUs. Every
# option after CONDITIONS goes to quelda-batch as it is (--table csv, --keep-going, --pages,
# --list FILE, --jobs N, ...); "--" before the inputs lets an input's name begin with "--".
# --out, --conditions, --shard and --merge-summaries are the script's own and refused there.
# K is the task's place in the array and N the array's size, for the arrays that Slurm
# numbers evenly: a range, with a step or not, and with a %limit or not (--array=1-10,
# --array=0-9, --array=1-19:2): K = (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) /
# SLURM_ARRAY_TASK_STEP + 1 and N = SLURM_ARRAY_TASK_COUNT. A list of numbers that are not
# evenly spaced (--array=1,4,9) is refused, unless it runs some tasks of an array again: say
# which array their numbers belong to, its first number, its size and its step (1 unless
# given), and submitting the same line again redoes only what is not done:
#   sbatch --array=3,7 --export=ALL,QUELDA_ARRAY_MIN=1,QUELDA_ARRAY_COUNT=10 ...
#   sbatch --array=5 --export=ALL,QUELDA_ARRAY_MIN=1,QUELDA_ARRAY_STEP=2,QUELDA_ARRAY_COUNT=10 ...
# quelda-batch comes from PATH, or is the program QUELDA_BATCH names. A task whose inputs
# partly failed ends with status 2, so that the cluster lists it as failed.
#SBATCH --job-name=quelda
#SBATCH --output=quelda-%A_%a.out
set -euo pipefail
usage="usage: sbatch --array=1-N quelda-array.sbatch OUT CONDITIONS [quelda-batch options...] [--] INPUT..."
fail() {
  echo "quelda-array.sbatch: $*" >&2
  exit 1
}
if [ $# -lt 3 ]; then
  echo "$usage" >&2
  exit 1
fi
out=$1
conditions=$2
shift 2
for arg in "$@"; do
  [ "$arg" = -- ] && break
  case $arg in
  --out | --out=* | --conditions | --conditions=* | --shard | --shard=* | --merge-summaries*)
    fail "${arg%%=*} is the script's own (OUT, CONDITIONS and the task's shard); $usage"
    ;;
  esac
done
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  fail "not an array task (submit it with sbatch --array=1-N)"
fi
number() { # number NAME VALUE: VALUE, a whole number, or the run ends saying which is bad
  [[ $2 =~ ^[0-9]+$ ]] || fail "$1 is '$2', not a whole number"
  echo $((10#$2))
}
id=$(number SLURM_ARRAY_TASK_ID "$SLURM_ARRAY_TASK_ID")
if [ -n "${QUELDA_ARRAY_MIN:-}${QUELDA_ARRAY_COUNT:-}${QUELDA_ARRAY_STEP:-}" ]; then
  # Some tasks of an array run again: its numbers, not those of this submission.
  first=$(number QUELDA_ARRAY_MIN "${QUELDA_ARRAY_MIN:-${SLURM_ARRAY_TASK_MIN:-}}")
  count=$(number QUELDA_ARRAY_COUNT "${QUELDA_ARRAY_COUNT:-${SLURM_ARRAY_TASK_COUNT:-}}")
  step=$(number QUELDA_ARRAY_STEP "${QUELDA_ARRAY_STEP:-1}")
  array="the array QUELDA_ARRAY_MIN=$first, QUELDA_ARRAY_STEP=$step, QUELDA_ARRAY_COUNT=$count"
else
  first=$(number SLURM_ARRAY_TASK_MIN "${SLURM_ARRAY_TASK_MIN:-}")
  count=$(number SLURM_ARRAY_TASK_COUNT "${SLURM_ARRAY_TASK_COUNT:-}")
  step=$(number SLURM_ARRAY_TASK_STEP "${SLURM_ARRAY_TASK_STEP:-1}")
  last=$(number SLURM_ARRAY_TASK_MAX "${SLURM_ARRAY_TASK_MAX:-$((first + (count - 1) * step))}")
  array="the array $first-$last:$step of $count tasks"
  # An evenly numbered array has count numbers from first to last, step apart.
  if [ "$step" -eq 0 ] || [ $(((last - first) % step)) -ne 0 ] ||
    [ $(((last - first) / step + 1)) -ne "$count" ]; then
    fail "$array is not evenly numbered; use a range (--array=1-N or 1-N:STEP), or say" \
      "which array the numbers belong to with QUELDA_ARRAY_MIN, QUELDA_ARRAY_STEP and" \
      "QUELDA_ARRAY_COUNT"
  fi
fi
if [ "$step" -eq 0 ] || [ "$count" -eq 0 ]; then
  fail "$array has no tasks"
fi
offset=$((id - first))
if [ $offset -lt 0 ] || [ $((offset % step)) -ne 0 ] || [ $((offset / step)) -ge "$count" ]; then
  fail "task $id is not one of $array"
fi
k=$((offset / step + 1))
jobs=()
cpus=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-}}
[ -n "$cpus" ] && jobs=(--jobs "$cpus")
exec "${QUELDA_BATCH:-quelda-batch}" --out "$out" --conditions "$conditions" \
  --shard "$k/$count" --resume "${jobs[@]}" "$@"
