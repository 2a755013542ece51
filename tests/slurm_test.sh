#!/usr/bin/env bash
# The array job on a real Slurm: a single-node cluster of its own on the loopback (munged,
# slurmctld and slurmd with their own key, slurm.conf, state and spool folders in a
# temporary folder, and their own ports), the sbatch script over a small corpus in three
# shards, once as a plain range and once as a stepped one with options passed through, the
# summaries merged, and the outputs compared byte for byte with a local quelda-batch run. The daemons are stopped by their process ids however the test ends.
# Installs Debian's slurm-wlm and munge when missing (through tools/setup.sh, which keeps
# their services from starting). Exit status 77 (skipped) where it cannot run.
# Usage: slurm_test.sh QUELDA_BATCH QUELDA_MAKE_SPEECH SOURCE_DIR
set -uo pipefail
batch=$(realpath "$1")
make_speech=$(realpath "$2")
source_dir=$(realpath "$3")

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the daemons of a cluster of its own need root"
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  "$source_dir/tools/setup.sh" >/dev/null || skip "cannot install slurm-wlm and munge"
fi
for program in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$program" >/dev/null || skip "$program is missing"
done

t=$(mktemp -d)
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$t"
}
trap stop_daemons EXIT
show_logs() {
  for f in "$t"/*.log "$t"/work/*/*.out; do
    [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
}

# Free ports on the loopback, chosen by the kernel.
read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

mkdir -p "$t/state" "$t/spool" "$t/munge"
chmod 755 "$t"
chmod 711 "$t/munge"
head -c 1024 /dev/urandom >"$t/munge/munge.key"
chmod 400 "$t/munge/munge.key"
munged --foreground --force --key-file="$t/munge/munge.key" --socket="$t/munge/munge.sock" \
  --pid-file="$t/munge/munged.pid" --log-file="$t/munged.log" \
  --seed-file="$t/munge/munged.seed" >"$t/munged.stdout" 2>&1 &
pids+=($!)

host=$(hostname -s)
cat >"$t/slurm.conf" <<EOF
ClusterName=queldatest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$t/munge/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$t/state
SlurmdSpoolDir=$t/spool
SlurmctldPidFile=$t/slurmctld.pid
SlurmdPidFile=$t/slurmd.pid
SlurmctldLogFile=$t/slurmctld.log
SlurmdLogFile=$t/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
NodeName=qnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=1 State=UNKNOWN
PartitionName=test Nodes=qnode Default=YES MaxTime=10 State=UP
EOF
export SLURM_CONF=$t/slurm.conf
for _ in $(seq 50); do [ -S "$t/munge/munge.sock" ] && break; sleep 0.1; done
[ -S "$t/munge/munge.sock" ] || { show_logs; skip "munged did not start"; }
slurmctld -D -i -f "$SLURM_CONF" >"$t/slurmctld.stdout" 2>&1 &
pids+=($!)
slurmd -D -N qnode -f "$SLURM_CONF" >"$t/slurmd.stdout" 2>&1 &
pids+=($!)
state=
for _ in $(seq 150); do
  state=$(sinfo -h -n qnode -o %T 2>/dev/null)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || { show_logs; skip "the node of a cluster of its own did not come up ($state)"; }

# The corpus, analysed on the cluster and locally, from folders of the same shape, so that
# the reports name the same files.
mkdir -p "$t/work/corpus/a" "$t/work/corpus/b" "$t/local"
for i in 1 2 3 4 5; do "$make_speech" $((8000 * i)) "$t/work/corpus/a/f$i.raw"; done
"$make_speech" 15000 "$t/work/corpus/b/g.raw"
cp "$source_dir/samples/quelda.cfg" "$t/work/quelda.cfg"
# A TextGrid beside each input, for --textgrids.
for f in "$t"/work/corpus/*/*.raw; do
  cat >"${f%.raw}.TextGrid" <<'EOF'
File type = "ooTextFile"
Object class = "TextGrid"

xmin = 0
xmax = 0.5
tiers? <exists>
size = 1
item []:
    item [1]:
        class = "IntervalTier"
        name = "words"
        xmin = 0
        xmax = 0.5
        intervals: size = 2
        intervals [1]:
            xmin = 0
            xmax = 0.3
            text = "a"
        intervals [2]:
            xmin = 0.3
            xmax = 0.5
            text = "b <&>"
EOF
done
cp -a "$t/work/corpus" "$t/work/quelda.cfg" "$t/local/"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cd "$t/work"
# array_job OUT ARRAY [OPTIONS...]: the script over the corpus as an array job, run to its end.
array_job() {
  local out=$1 array=$2
  shift 2
  mkdir "$out"
  job=$(QUELDA_BATCH=$batch sbatch --parsable --array="$array" --chdir="$t/work" \
    --output="$t/work/$out/task-%a.out" "$source_dir/tools/slurm/quelda-array.sbatch" \
    "$out" quelda.cfg "$@" corpus) || { show_logs; fail "sbatch refused the job"; exit 1; }
  job=${job%%;*}
  for _ in $(seq 300); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 0.2
  done
  [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || fail "the array job $array did not end within a minute"
}
# same_as_local OUT [OPTIONS...]: the merged outputs against a local run's, byte for byte.
same_as_local() {
  local out=$1
  shift
  "$batch" --merge-summaries "$out" >/dev/null || fail "$out: the merged summary says some inputs failed"
  (cd "$t/local" && "$batch" --out "$out" "$@" corpus >/dev/null) || fail "$out: the local run failed"
  if ! diff -r -x 'summary*' -x 'task-*' -x 'intervals-*' -x 'index-*' -x .quelda-batch.lock \
    "$out" "$t/local/$out"; then
    fail "$out: the cluster's outputs differ from the local run's"
  fi
  if [ "$(cut -d, -f1-8 "$out/summary.csv")" != "$(cut -d, -f1-8 "$t/local/$out/summary.csv")" ]; then
    fail "$out: the merged summary differs from the local run's"
  fi
}
array_job out 0-2
for k in 1 2 3; do
  [ -f "out/summary-$k-of-3.csv" ] || fail "no summary from array task $((k - 1))"
done
same_as_local out
# A stepped array (tasks 1, 3 and 5 are shards 1 to 3), with options passed through: tables,
# pages, TextGrids and web pages, whose galleries and interval tables the merge joins.
pages=--pages
"$batch" --out probe --pages corpus/b/g.raw >/dev/null 2>&1 || pages=--svg
rm -rf probe
array_job stepped 1-5:2 --table csv --keep-going "$pages" --textgrids --tier words --html --
for k in 1 2 3; do
  [ -f "stepped/summary-$k-of-3.csv" ] || fail "no summary from the stepped array's shard $k"
done
[ -f stepped/a/f1.csv ] && [ -d stepped/a/f1 ] && [ -f stepped/a/f1.intervals.csv ] &&
  [ -f stepped/a/f1.html ] || fail "the options did not reach quelda-batch"
same_as_local stepped --table csv --keep-going "$pages" --textgrids --tier words --html
[ -f stepped/index.html ] && [ -f stepped/intervals.csv ] ||
  fail "the merge did not join the shards' galleries and interval tables"
[ $failures -eq 0 ] || show_logs
echo "array jobs: $(($(wc -l <out/summary.csv) - 1)) inputs in 3 shards, twice; $failures failures"
[ $failures -eq 0 ]
