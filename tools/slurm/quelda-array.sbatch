#!/usr/bin/env bash
# A corpus as a Slurm array job, one shard of the sorted inputs per array task:
#   sbatch --array=1-10 --cpus-per-task=32 tools/slurm/quelda-array.sbatch OUT CONDITIONS INPUT...
# Task K of N runs `quelda-batch --out OUT --conditions CONDITIONS --shard K/N --resume
# INPUT...`, with K = SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1 and
# N = SLURM_ARRAY_TASK_COUNT (so --array=0-9 and --array=1-10 are the same), and as many files
# at a time as the task has CPUs. Every task resumes: submitting the array again redoes only
# what is not done. To run only some shards again, say which array the numbers belong to:
#   sbatch --array=3,7 --export=ALL,QUELDA_ARRAY_MIN=1,QUELDA_ARRAY_COUNT=10 ...
# quelda-batch comes from PATH, or is the program QUELDA_BATCH names. A task whose inputs
# partly failed ends with status 2, so that the cluster lists it as failed.
#SBATCH --job-name=quelda
#SBATCH --output=quelda-%A_%a.out
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=1-N quelda-array.sbatch OUT CONDITIONS INPUT..." >&2
  exit 1
fi
out=$1
conditions=$2
shift 2
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "quelda-array.sbatch: not an array task (submit it with sbatch --array=1-N)" >&2
  exit 1
fi
first=${QUELDA_ARRAY_MIN:-$SLURM_ARRAY_TASK_MIN}
count=${QUELDA_ARRAY_COUNT:-$SLURM_ARRAY_TASK_COUNT}
k=$((SLURM_ARRAY_TASK_ID - first + 1))
jobs=()
cpus=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-}}
[ -n "$cpus" ] && jobs=(--jobs "$cpus")
exec "${QUELDA_BATCH:-quelda-batch}" --out "$out" --conditions "$conditions" \
  --shard "$k/$count" --resume "${jobs[@]}" -- "$@"
