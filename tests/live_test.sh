#!/usr/bin/env bash
# Live runs, end to end, with SDL's disk audio driver standing in for a microphone: it
# "captures" the bare samples of SDL_DISKAUDIOFILEIN, one chunk every SDL_DISKAUDIODELAY ms
# (by default the chunk's own duration, so in real time), and once its file is read through
# it gives silence (zeros) for ever. The cases lean on that: a duration longer than the file
# is the file followed by zeros, and an interrupted capture is a prefix of the file.
#   1. no audio input (an unknown audio driver, a disk driver without its file, a device
#      name that is not there): the message and status 1, and no recording made; recordings
#      that cannot be made or would replace the condition file: refused; a report on a full
#      disk: the message and status 1;
#   2. --duration: the report and the table are those of a file run of the same samples (but
#      the name line), --record writes those very samples, and the recording's own file run
#      gives the report again; the table of durations covers the whole sample, the zeros
#      after it, a fractional product that rounds up, and whole pages without read-ahead;
#   3. Ctrl+C (and SIGTERM) part-way: the report so far is on the disk before it, then status
#      130 (143), every frame captured in order, and the recording's file run gives the same
#      report; an interrupt after a whole page of samples, or before any, ends the run as the
#      file of the samples would;
#   4. in a window under an X server of its own: screenshots at two moments differ only to
#      the right of the traces of the first; Space pauses the window (two screenshots equal)
#      and resumes it; a stopped X server stops neither the capture nor the report (it grows
#      while the server is stopped), a note says how far the screen lags, no frame is lost, and
#      the window catches up with the page so far;
#      closing the window ends the run with status 130 and every frame captured.
# Every run is bounded by a timeout.
# Usage: live_test.sh QUELDA WINDOW_TEST_TOOL SOURCE_DIR
set -uo pipefail

quelda=$1
tool=$2
source_dir=$3

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset SDL_AUDIODRIVER SDL_DISKAUDIOFILEIN SDL_DISKAUDIODELAY

work=$(mktemp -d)
pids=()
cleanup() {
  exec 4>&- # a FIFO's writer: a capture that reads it can end
  for pid in "${pids[@]}"; do
    kill -CONT "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "live test: $*" >&2
  for log in "$work"/*.err "$work"/xvfb.txt; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...
source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"

cd "$work" || exit 1
cp "$source_dir/samples/vowels.raw" "$source_dir/samples/quelda.cfg" .
sed "s/^WindowLength.*/WindowLength = 19/" quelda.cfg >no_read_ahead.cfg # 190 samples: no read-ahead

# True when the report holds at least N frame records.
frames_reported() { [ "$(grep -c '^ *[0-9][0-9]*  ' "$1")" -ge "$2" ]; }
# The report without its name lines, which say where the samples came from.
body() { sed '/^Speech File:/d; /^Result File:/d' "$1"; }
# The first N samples of the disk driver's capture of vowels.raw: the file, then zeros.
captured_samples() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
n, out = int(sys.argv[1]), sys.argv[2]
data = open("vowels.raw", "rb").read()[: 2 * n]
open(out, "wb").write(data + bytes(2 * n - len(data)))
PY
}
# The samples of a 16-bit mono WAV file, with its rate checked.
wav_samples() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as w:
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 10000), w.getparams()
    open(sys.argv[2], "wb").write(w.readframes(w.getnframes()))
PY
}
disk() { env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=vowels.raw "$@"; }
# A run in the background, as its own process (signals reach quelda itself): run_pid.
start_background() {
  (exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=vowels.raw "$@") &
  run_pid=$!
  pids+=("$run_pid")
}
# Waits up to a minute for the background run; sets status.
wait_run() {
  local end=$((SECONDS + 60))
  while kill -0 "$run_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
    sleep 0.1
  done
  kill -0 "$run_pid" 2>/dev/null && { kill -9 "$run_pid"; fail "a live run did not end"; }
  status=0
  wait "$run_pid" || status=$?
}

# 1. No audio input.
while IFS='|' read -r name driver file device; do
  status=0
  env SDL_AUDIODRIVER="$driver" SDL_DISKAUDIOFILEIN="$file" timeout 20 "$quelda" --live \
    ${device:+--device "$device"} --no-display --record none.wav quelda.cfg none.txt \
    </dev/null >none.out 2>none.err || status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1"
  grep -q "quelda: .*audio input" none.err || fail "$name: no message on standard error"
  [ -e none.wav ] && fail "$name: a recording was made"
done <<'CASES'
an unknown audio driver|nonesuch||
the disk driver without its file|disk|missing.raw|
a device that is not there|disk|vowels.raw|no such microphone
CASES
# Recordings that cannot be made, or would replace a file of the run.
cp quelda.cfg kept.cfg
for record in missing-folder/take.wav kept.cfg; do
  status=0
  disk timeout 20 "$quelda" --live --no-display --duration 1 --record "$record" kept.cfg \
    </dev/null >/dev/null 2>record.err || status=$?
  [ "$status" -eq 1 ] && grep -q "recording" record.err || fail "--record $record: not refused"
done
cmp -s kept.cfg quelda.cfg || fail "--record replaced the condition file"
# A recording through a link to the report, whose target is not there yet, or a hard link to
# the condition file: refused before any file is made.
ln -s report.txt dangling.wav
ln kept.cfg hard.wav
while read -r record report; do
  status=0
  disk timeout 20 "$quelda" --live --no-display --duration 1 --record "$record" kept.cfg \
    $report </dev/null >/dev/null 2>record.err || status=$?
  [ "$status" -eq 1 ] && grep -q "quelda: the recording $record would replace" record.err ||
    fail "--record $record: not refused (status $status)"
  [ -e report.txt ] && fail "--record $record: the report was made"
done <<'CASES'
dangling.wav report.txt
hard.wav
CASES
[ -L dangling.wav ] && cmp -s kept.cfg quelda.cfg || fail "a refused recording changed a file"
disk timeout 20 "$quelda" --list-devices >devices.txt 2>/dev/null || fail "--list-devices failed"
[ -s devices.txt ] || fail "--list-devices named no input"

# 2. Captures with --duration, four times faster than real time.
while read -r cfg seconds samples; do
  name="$cfg $seconds s"
  rm -f live.txt live.csv live.wav
  disk SDL_DISKAUDIODELAY=1 timeout 60 "$quelda" --live --no-display --duration "$seconds" \
    --record live.wav --table live.csv "$cfg" live.txt </dev/null >live.out 2>live.err ||
    fail "$name: the live run failed"
  grep -q '^Speech File: (live: .*) $' live.txt || fail "$name: the report does not name the input"
  captured_samples "$samples" expected.raw
  timeout 60 "$quelda" --no-display --table file.csv expected.raw "$cfg" file.txt </dev/null \
    >file.out 2>&1 || fail "$name: the file run failed"
  cmp -s <(body live.txt) <(body file.txt) || fail "$name: the report differs from the file run's"
  cmp -s live.csv file.csv || fail "$name: the table differs from the file run's"
  cmp -s live.out file.out || fail "$name: standard output differs from the file run's"
  wav_samples live.wav recorded.raw || fail "$name: the recording is no 16-bit mono WAV file"
  cmp -s recorded.raw expected.raw || fail "$name: the recording holds other samples"
  timeout 60 "$quelda" --no-display live.wav "$cfg" again.txt </dev/null >/dev/null 2>&1 ||
    fail "$name: the recording's run failed"
  cmp -s <(body again.txt) <(body live.txt) || fail "$name: the recording gives another report"
done <<'CASES'
quelda.cfg 3.5 35000
quelda.cfg 4 40000
quelda.cfg 3.50005 35001
no_read_ahead.cfg 3 30000
CASES

# With --tracks: the report and standard output stay those of the run without, and the
# tracked table is that of a file run of the recording, the look-ahead flushed at the end.
for cfg in quelda.cfg no_read_ahead.cfg; do
  disk SDL_DISKAUDIODELAY=1 timeout 60 "$quelda" --live --no-display --duration 3.5 --tracks \
    --record tracks.wav --table tracks-live.csv "$cfg" tracks-live.txt </dev/null \
    >tracks-live.out 2>tracks-live.err || fail "$cfg: the live run with tracks failed"
  disk SDL_DISKAUDIODELAY=1 timeout 60 "$quelda" --live --no-display --duration 3.5 \
    "$cfg" plain-live.txt </dev/null >plain-live.out 2>/dev/null || fail "$cfg: the live run failed"
  cmp -s <(body tracks-live.txt) <(body plain-live.txt) || fail "$cfg: --tracks changed the report"
  cmp -s tracks-live.out plain-live.out || fail "$cfg: --tracks changed standard output"
  timeout 60 "$quelda" --no-display --tracks --table tracks-file.csv tracks.wav "$cfg" \
    </dev/null >/dev/null 2>&1 || fail "$cfg: the recording's run with tracks failed"
  cmp -s tracks-live.csv tracks-file.csv || fail "$cfg: the live tracks differ from the file's"
  grep -q ',1,0\.[0-9]*,[0-9]' tracks-live.csv || fail "$cfg: no voiced frame in the tracks"
done

# A report that cannot be written ends the capture at its first frame.
if [ -w /dev/full ]; then
  status=0
  disk SDL_DISKAUDIODELAY=1 timeout 60 "$quelda" --live --no-display --duration 2 quelda.cfg \
    /dev/full </dev/null >full.out 2>/dev/null || status=$?
  [ "$status" -eq 1 ] && grep -q '^\*\* Error to write /dev/full \*\*$' full.out ||
    fail "a full disk: status $status, $(cat full.out)"
fi

# 3. Ctrl+C part-way, in real time.
interrupted_run() { # DIRECTORY_OF_RESULTS: checks a live run ended by an interrupt or a close
  local what=$1
  grep -q '^Speech File: (live: ' cut.txt || fail "$what: no report"
  frames=$(awk '/^ *[0-9]+  /{print $1}' cut.txt)
  count=$(wc -l <<<"$frames")
  [ "$count" -ge 30 ] && [ "$count" -lt 300 ] || fail "$what: $count frames reported"
  [ "$frames" = "$(seq 1 "$count")" ] || fail "$what: the frames are not 1 to $count in order"
  wav_samples cut.wav cut.raw || fail "$what: the recording is no valid WAV file"
  cmp -s cut.raw <(head -c "$(stat -c %s cut.raw)" vowels.raw) ||
    fail "$what: the recording is not the first samples of the input"
  timeout 60 "$quelda" --no-display cut.wav quelda.cfg again.txt </dev/null >/dev/null 2>&1 ||
    fail "$what: the recording's run failed"
  cmp -s <(body again.txt) <(body cut.txt) || fail "$what: the recording gives another report"
  if [ -e cut.csv ]; then # with --tracks: the recording's tracks are the live run's
    timeout 60 "$quelda" --no-display --tracks --table again.csv cut.wav quelda.cfg \
      </dev/null >/dev/null 2>&1 || fail "$what: the recording's run with tracks failed"
    cmp -s again.csv cut.csv || fail "$what: the recording gives other tracks"
  fi
}
while read -r signal expected message; do
  rm -f cut.txt cut.wav cut.csv
  start_background "$quelda" --live --no-display --tracks --table cut.csv --record cut.wav \
    quelda.cfg cut.txt </dev/null >cut.out 2>cut.err
  sleep 1
  # The report is written out frame by frame as the samples come.
  written=$(grep -c '^ *[0-9][0-9]*  ' cut.txt)
  [ "$written" -ge 30 ] || fail "SIG$signal: only $written frames written out after a second"
  kill -"$signal" "$run_pid"
  wait_run
  [ "$status" -eq "$expected" ] || fail "SIG$signal: status $status, not $expected"
  grep -q "$message" cut.err || fail "SIG$signal: no message"
  interrupted_run "SIG$signal"
done <<'CASES'
INT 130 interrupted
TERM 143 terminated
CASES

# An interrupt once a whole number of samples has come: the capture reads a FIFO that holds
# exactly those (the disk driver's reads wait for more), and the run ends as the file of them
# would: at the end of a page without read-ahead no page of one zero-filled frame follows,
# and before any sample there is no frame at all.
sed -e "s/^Frame Length.*/Frame Length = 12.8/" -e "s/^WindowLength.*/WindowLength = 12.8/" \
  quelda.cfg >frame_is_window.cfg # 128 samples each: no read-ahead; a page is 38400 samples
while read -r cfg samples frames; do
  name="an interrupt after $samples samples ($cfg)"
  rm -f cut.txt cut.wav input.fifo
  mkfifo input.fifo
  exec 4<>input.fifo
  captured_samples "$samples" expected.raw
  (exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=input.fifo SDL_DISKAUDIODELAY=0 "$quelda" \
    --live --no-display --record cut.wav "$cfg" cut.txt </dev/null >cut.out 2>cut.err 4>&-) &
  run_pid=$!
  pids+=("$run_pid")
  # Once the report is made, the input is opened only for the capture itself.
  wait_for 20 test -e cut.txt || fail "$name: the run did not start"
  cat expected.raw >&4
  wait_for 20 frames_reported cut.txt "$frames" ||
    fail "$name: only $(grep -c '^ *[0-9][0-9]*  ' cut.txt) frames came"
  kill -INT "$run_pid"
  sleep 0.5 # the capture ends before the FIFO does (its end would give zeros)
  exec 4>&-
  wait_run
  [ "$status" -eq 130 ] || fail "$name: status $status, not 130"
  wav_samples cut.wav recorded.raw || fail "$name: the recording is no 16-bit mono WAV file"
  cmp -s recorded.raw expected.raw || fail "$name: the recording holds other samples"
  timeout 60 "$quelda" --no-display expected.raw "$cfg" file.txt </dev/null >/dev/null 2>&1 ||
    fail "$name: the file run failed"
  cmp -s <(body cut.txt) <(body file.txt) || fail "$name: the report differs from the file run's"
done <<'CASES'
frame_is_window.cfg 38400 300
frame_is_window.cfg 19200 150
quelda.cfg 0 0
CASES

# A FIFO as the disk driver's input, which the input's open waits on until it has a writer:
# an interrupt ends the run all the same, with its status and the report so far, whether the
# open waits (the first, which finds the input, or the capture's own, once a writer has come
# and gone) or SDL's audio thread waits in a read of a writer that says nothing.
while IFS='|' read -r what signal expected; do
  name="SIG$signal while $what"
  rm -f cut.txt input.fifo
  mkfifo input.fifo
  writer=
  case $what in
  "no writer ever came") ;;
  "a writer came and went") (exec 3>input.fifo) & writer=$! ;;
  "a writer is silent") (exec 3>input.fifo; exec sleep 60) & writer=$! ;;
  esac
  # In real time (the driver's default pace): silence after a writer went must not finish the
  # capture before the interrupt comes.
  (exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN=input.fifo "$quelda" \
    --live --no-display --duration 5 quelda.cfg cut.txt </dev/null >cut.out 2>cut.err) &
  run_pid=$!
  pids+=("$run_pid")
  # Without a writer the first open waits before the report is made.
  [ -z "$writer" ] || wait_for 20 test -e cut.txt || fail "$name: the run did not start"
  sleep 0.5
  kill -"$signal" "$run_pid"
  wait_run
  [ -n "$writer" ] && { kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null; }
  [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected"
  grep -q '^Speech File: (live: ' cut.txt || fail "$name: no report"
done <<'CASES'
no writer ever came|INT|130
a writer came and went|INT|130
a writer came and went|TERM|143
a writer is silent|INT|130
a writer is silent|TERM|143
CASES

# 4. The window.
for command in Xvfb import xdotool; do
  if ! command -v "$command" >/dev/null; then
    echo "live test: $command is not installed, so the window is not tested" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 0
  fi
done
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>display.txt \
  2>xvfb.txt &
xvfb_pid=$!
pids+=("$xvfb_pid")
wait_for 15 test -s display.txt || fail "Xvfb did not start"
DISPLAY=:$(head -n 1 display.txt)
export DISPLAY

window=
found_window() {
  window=$(timeout 5 xdotool search --name '^quelda - \(live: ' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
shot() { timeout 10 import -window "$window" "$1" 2>/dev/null; }
start_window_run() { # SECONDS [more options]
  local seconds=$1
  shift
  start_background "$quelda" --live --duration "$seconds" "$@" quelda.cfg win.txt \
    </dev/null >win.out 2>win.err
  wait_for 15 found_window || fail "no live window"
}
finish_window_run() { # EXPECTED_STATUS
  wait_run
  [ "$status" -eq "$1" ] || fail "the window run ended with status $status, not $1"
}

# The traces grow: two moments of the first page.
start_window_run 2.5 --latency
sleep 0.6
shot early.png || fail "no early screenshot"
sleep 0.7
shot late.png || fail "no late screenshot"
"$tool" grows early.png late.png >grows.txt || fail "the traces did not grow: $(cat grows.txt)"
cat grows.txt
finish_window_run 0
grep -q "latency from a frame's last sample to the window" win.err || fail "no latency figures"
grep "latency" win.err
captured_samples 25000 expected.raw
timeout 60 "$quelda" --no-display expected.raw quelda.cfg file.txt </dev/null >/dev/null 2>&1
cmp -s <(body win.txt) <(body file.txt) || fail "the window run's report differs"

# Space pauses the screen, not the run.
start_window_run 2.5
sleep 0.5
xdotool key --window "$window" space
wait_for 5 sh -c "xdotool getwindowname $window | grep -q paused" || fail "no pause in the title"
shot paused1.png
sleep 0.5
shot paused2.png
"$tool" same paused1.png paused2.png >/dev/null || fail "the paused window changed"
xdotool key --window "$window" space
finish_window_run 0
cmp -s <(body win.txt) <(body file.txt) || fail "the paused run's report differs"

# A screen that does not keep up: the X server stopped for about two seconds. The report
# goes on growing meanwhile, a note says how far the screen lags, the latency meter counts
# the wait, and once the server goes on the window catches up: it shows the page of the same
# capture with no window, so far as it has come. Pages of 600 columns (six seconds) keep the
# whole run on one page.
sed "s/^Pixels\/Frame.*/Pixels\/Frame = 1/" quelda.cfg >wide.cfg
rm -rf reference
disk SDL_DISKAUDIODELAY=1 timeout 60 "$quelda" --live --duration 5 --pages reference wide.cfg \
  reference.txt </dev/null >/dev/null 2>&1 || fail "the run with PNG pages failed"
start_background "$quelda" --live --duration 5 --latency wide.cfg win.txt </dev/null >win.out \
  2>win.err
wait_for 15 found_window || fail "no live window"
sleep 0.3
kill -STOP "$xvfb_pid"
sleep 0.5
stalled_early=$(grep -c '^ *[0-9][0-9]*  ' win.txt)
sleep 0.6
stalled_late=$(grep -c '^ *[0-9][0-9]*  ' win.txt)
grep -q "the screen is .* s behind the microphone" win.err
noted=$?
sleep 0.6
kill -CONT "$xvfb_pid"
echo "stopped X server: $stalled_early frames reported, 0.6 s later $stalled_late"
[ "$stalled_late" -ge $((stalled_early + 30)) ] ||
  fail "the report did not grow while the screen was stopped: $stalled_early, then $stalled_late"
[ "$noted" -eq 0 ] || fail "no note of the lag while the screen was stopped"
sleep 0.5
shot caught_up.png || fail "no screenshot after the stop"
"$tool" so_far caught_up.png reference/page-001.png >so_far.txt ||
  fail "the window after the stop is not the page so far: $(cat so_far.txt)"
cat so_far.txt
finish_window_run 0
grep "the screen" win.err
grep -q "the screen has caught up with the microphone" win.err || fail "no note of the catching up"
grep -Eq "largest [0-9]{4,}\.[0-9] ms" win.err || fail "the latency does not count the stop"
# More than 1 % of the frames waited over a second, beyond the histogram's last edge.
grep -Eq "99% within ([0-9.]+) ms, largest \1 ms" win.err || fail "the 99 % figure is not the largest"
grep "latency" win.err
captured_samples 50000 expected.raw
timeout 60 "$quelda" --no-display expected.raw wide.cfg file.txt </dev/null >/dev/null 2>&1
cmp -s <(body win.txt) <(body file.txt) || fail "the lagging run's report differs"
cmp -s <(body win.txt) <(body reference.txt) || fail "the run with PNG pages reports otherwise"

# Closing the window ends the capture and keeps every frame.
rm -f cut.csv
start_background "$quelda" --live --record cut.wav quelda.cfg cut.txt </dev/null >cut.out \
  2>cut.err
wait_for 15 found_window || fail "no live window to close"
sleep 1
"$tool" close "$window"
finish_window_run 130
grep -q "window was closed" cut.err || fail "closed: no message"
interrupted_run "closed window"

echo "live test: all cases passed"
