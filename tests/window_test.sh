#!/usr/bin/env bash
# The window, end to end, under an X server of its own (Xvfb on a free display number):
#   1. a run with --pages gives the expected pages of a small three-page file;
#   2. the same run in a window: the window appears with its title, each page is shown
#      (the screenshot, with the whole-factor scale undone, is the PNG page), one key sent
#      with xdotool moves on one page, and after the last page the run ends with status 0 and
#      the whole report;
#   3. closing the window at the prompt of page 2 ends the run with status 130 and the
#      report of pages 1 and 2;
#   4. Ctrl+C (SIGINT) at the first prompt does the same with nothing after page 1;
#   5. on a terminal (script gives the run one): a key that the terminal sends as several
#      bytes (an arrow key) moves on one page only.
# Along the way: the scale is the whole factor that fits the screen, and Ctrl+S saves the
# page shown as a PNG in the current folder without moving on.
# The server keeps running between clients (-noreset): a reset as one run ends would refuse
# the next run's connection. Every wait is bounded.
# Usage: window_test.sh QUELDA QUELDA_SYNTH WINDOW_TEST_TOOL
set -uo pipefail

quelda=$1
synth=$2
tool=$3

for command in Xvfb xdotool import; do
  if ! command -v "$command" >/dev/null; then
    echo "window test: $command is not installed" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77 # skipped
  fi
done

# In a sanitizer build: the X11 and D-Bus libraries that SDL loads keep some allocations to
# the end of the program; leaks of our own code are caught by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window test: $*" >&2
  if [ -n "${run_pid:-}" ] && kill -0 "$run_pid" 2>/dev/null; then
    ps -o pid,stat,wchan:24,args -p "$run_pid" >&2
  fi
  [ -n "${DISPLAY:-}" ] && timeout 5 xwininfo -root -tree 2>&1 | grep -i quelda >&2
  for log in "$work"/*/err.txt "$work"/xvfb.txt; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...
source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"

cd "$work" || exit 1
"$synth" --vowels a,i,u --duration 0.5 speech.raw || fail "no speech file"
cat >test.cfg <<'CFG'
Sample Freq  = 10000
Min. Pitch   = 80
Max. Pitch   = 400
Frame Length = 10
WindowLength = 25.6
Pixels/Frame = 10
Voiced Thres = 0.8
Ampl. Thres  = 100
LPC Order    = 10
CFG
pages=3 # 150 frames of 60 columns

for run in ref win closed interrupted terminal; do
  mkdir "$run" && cp speech.raw test.cfg "$run"/
done

(cd ref && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$quelda" --pages pages \
  speech.raw test.cfg report.txt </dev/null >out.txt 2>err.txt) || fail "the --pages run failed"
for page in $(seq 1 "$pages"); do
  [ -f "ref/pages/page-00$page.png" ] || fail "no page $page from --pages"
done
[ -f "ref/pages/page-00$((pages + 1)).png" ] && fail "more pages than expected"

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display.txt" \
  2>"$work/xvfb.txt" &
pids+=($!)
wait_for 15 test -s display.txt || fail "Xvfb did not start"
DISPLAY=:$(head -n 1 display.txt)
export DISPLAY

run_pid=
window=
start_run() {
  (cd "$1" && exec "$quelda" speech.raw test.cfg report.txt </dev/null >out.txt 2>err.txt) &
  run_pid=$!
  pids+=("$run_pid")
}
found_window() {
  window=$(timeout 5 xdotool search --name '^quelda - speech\.raw$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
shows_page() {
  timeout 10 import -window "$window" "$work/shot.png" 2>/dev/null &&
    "$tool" compare "$work/shot.png" "$work/ref/pages/page-00$1.png" >"$work/compare.txt"
}
wait_for_page() {
  wait_for 30 shows_page "$1" || fail "page $1 not shown: $(cat "$work/compare.txt" 2>/dev/null)"
}
press_key() {
  timeout 5 xdotool windowfocus --sync "$window" || fail "cannot focus the window"
  timeout 5 xdotool key "$1" || fail "cannot send a key"
}
ended() { ! kill -0 "$run_pid" 2>/dev/null; }
# Sets status to the exit status of the run.
status=
wait_for_exit() {
  wait_for 20 ended || fail "the run did not end"
  status=0
  wait "$run_pid" || status=$?
}
# The reference report up to the given frame.
report_until() {
  local next
  next=$(grep -n "^ *$(($1 + 1)) " ref/report.txt | head -n 1 | cut -d: -f1)
  head -n $((next - 1)) ref/report.txt
}

# 2. Page by page in the window.
start_run win
wait_for 15 found_window || fail "no window appeared"
title=$(timeout 5 xdotool getwindowname "$window")
[ "$title" = "quelda - speech.raw" ] || fail "window title '$title'"
for page in $(seq 1 "$pages"); do
  wait_for_page "$page"
  ended && fail "the run ended before its last page"
  if [ "$page" -eq 1 ]; then
    # 1600 x 1200 holds the 640 x 480 screen twice, with room for a title bar.
    grep -q '^scale 2:' compare.txt || fail "not scaled by 2: $(cat compare.txt)"
    press_key ctrl+s
    wait_for 10 test -s win/quelda-page-001.png || fail "Ctrl+S saved no page"
    cmp win/quelda-page-001.png ref/pages/page-001.png || fail "the saved page differs"
    grep -q "page 1 saved as $work/win/quelda-page-001.png" win/err.txt ||
      fail "no word where the page was saved"
    shows_page 1 || fail "Ctrl+S moved on from page 1"
  fi
  press_key Return
done
wait_for_exit
[ "$status" -eq 0 ] || fail "the window run ended with status $status"
cmp win/report.txt ref/report.txt || fail "the window run's report differs"
cmp win/out.txt ref/out.txt || fail "the window run's standard output differs"

# 3. Closing the window on page 2.
start_run closed
wait_for 15 found_window || fail "no window appeared"
wait_for_page 1
press_key space
wait_for_page 2
"$tool" close "$window" || fail "cannot close the window"
wait_for_exit
[ "$status" -eq 130 ] || fail "closing the window gave status $status"
grep -q "window was closed" closed/err.txt || fail "no message for the closed window"
cmp closed/report.txt <(report_until 120) || fail "the report of the closed run is not pages 1 and 2"

# 4. Ctrl+C at the first prompt.
start_run interrupted
wait_for 15 found_window || fail "no window appeared"
wait_for_page 1
kill -INT "$run_pid"
wait_for_exit
[ "$status" -eq 130 ] || fail "Ctrl+C gave status $status"
grep -q "interrupted" interrupted/err.txt || fail "no message for Ctrl+C"
cmp interrupted/report.txt <(report_until 60) || fail "the interrupted run's report is not page 1"

# 5. Keys on the terminal.
if command -v script >/dev/null; then
  mkfifo keys
  (cd terminal && exec script -qefc "exec '$quelda' speech.raw test.cfg report.txt 2>err.txt" \
    /dev/null <../keys >out.txt) &
  run_pid=$!
  pids+=("$run_pid")
  exec 4>keys # held open: the end of input would end the terminal
  wait_for 15 found_window || fail "no window appeared on the terminal run"
  wait_for_page 1
  printf '\033[A' >&4 # the up arrow: three bytes
  wait_for_page 2
  sleep 1
  shows_page 2 || fail "one key on the terminal passed more than one page"
  printf 'x' >&4
  wait_for_page 3
  printf '\r' >&4
  wait_for_exit
  exec 4>&-
  [ "$status" -eq 0 ] || fail "the terminal run ended with status $status"
  cmp terminal/report.txt ref/report.txt || fail "the terminal run's report differs"
fi

echo "window test: $pages pages shown and keyed through; closing and Ctrl+C end the run cleanly"
