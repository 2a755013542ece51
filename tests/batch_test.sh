#!/usr/bin/env bash
# quelda-batch end to end: its outputs against quelda's own, lists with awkward lines and
# names, inputs and conditions that fail, command lines refused before anything runs, resume,
# shards, a full disk and an output folder that cannot be written, and kill -9 at random
# moments followed by --resume until done, compared with a clean run.
# Usage: batch_test.sh QUELDA QUELDA_BATCH QUELDA_MAKE_SPEECH [INTERRUPTED_SAMPLES]
# INTERRUPTED_SAMPLES (default 36000000, an hour): the length of the input that Ctrl+C and
# SIGTERM stop mid-run, which an unoptimised or instrumented build may take shorter.
set -uo pipefail
quelda=$(realpath "$1")
batch=$(realpath "$2")
make_speech=$(realpath "$3")
interrupted_samples=${4:-36000000}

base=$(mktemp -d)
cleanup() {
  if [ -n "${mounted:-}" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$base"
}
trap cleanup EXIT
chmod 755 "$base"
t=$base/work
mkdir "$t" && chmod 777 "$t"
cd "$t"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
check() { # check DESCRIPTION COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The corpus: speech of several lengths, an empty file, silence, silence then speech, names
# with spaces and non-ASCII letters, two folders deep.
mkdir -p corpus/a "corpus/b c/ü"
"$make_speech" 30000 corpus/a/one.raw
"$make_speech" 12000 "corpus/b c/twö words.raw"
"$make_speech" 7000 "corpus/b c/ü/three.raw"
: >corpus/a/empty.raw
head -c 10000 /dev/zero >corpus/a/silence.raw
cat corpus/a/silence.raw corpus/a/one.raw >corpus/a/late.raw
echo "not searched" >corpus/a/notes.txt
cat >quelda.cfg <<'EOF'
fs=10000
min=80
max=400
frame=10
window=25.6
w=2
v=0.8
a=100
p=10
EOF
# Bad for every input with an analysed frame (the window is shorter than the longest lag),
# harmless for silence.
sed 's/^window=.*/window=8/' quelda.cfg >short-window.cfg

# The batch's report against quelda's for the same input, written under the same name (the
# report names itself), the batch's moved aside meanwhile.
same_as_quelda() { # same_as_quelda INPUT CONDITIONS REPORT
  mv "$3" "$3.batch"
  "$quelda" --no-display "$1" "$2" "$3" >/dev/null 2>&1 </dev/null
  cmp -s "$3" "$3.batch"
  local same=$?
  mv "$3.batch" "$3"
  return $same
}
# The same outputs in two output folders: the same files, and the same bytes but for the
# report's "Result File:" line, which names its own folder.
same_outputs() { # same_outputs DIR_A DIR_B
  local listed_a listed_b f
  listed_a=$(cd "$1" && find . -type f ! -name 'summary*' ! -name '.*' | sort)
  listed_b=$(cd "$2" && find . -type f ! -name 'summary*' ! -name '.*' | sort)
  [ "$listed_a" = "$listed_b" ] || return 1
  while IFS= read -r f; do
    if [[ $f == *.txt ]]; then
      cmp -s <(sed "4s|^Result File: $1/|Result File: $2/|" "$1/$f") "$2/$f" || return 1
    else
      cmp -s "$1/$f" "$2/$f" || return 1
    fi
  done <<<"$listed_a"
}
same_report() { # same_report REPORT_A DIR_A DIR_B: REPORT_A and its namesake in DIR_B
  cmp -s <(sed "4s|^Result File: $2/|Result File: $3/|" "$1") "$3/${1#"$2"/}"
}
summary_rows() { # summary_rows SUMMARY: its rows (a message may hold line ends)
  /usr/bin/python3 -c 'import csv, sys; print(len(list(csv.DictReader(open(sys.argv[1], newline="")))))' "$1"
}
summary_field() { # summary_field SUMMARY INPUT COLUMN: one field of a row (names without commas)
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import csv, sys
for row in csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')):
    if row['input'] == sys.argv[2]:
        print(row[sys.argv[3]])
EOF
}

# --- a plain run of the folder ---------------------------------------------------------
"$batch" --out out corpus >run.out 2>run.err
check "a folder: status 0" test $? -eq 0
check "a folder: only the final line on a pipe" \
  test "$(wc -l <run.out)" -eq 1 -a ! -s run.err
check "a folder: the outputs mirror the inputs below their common root" \
  test -f out/a/one.txt -a -f "out/b c/twö words.txt" -a -f "out/b c/ü/three.txt" \
  -a -f out/a/empty.txt -a ! -e out/a/notes.txt
for input in a/one a/empty a/late "b c/twö words" "b c/ü/three"; do
  check "report of $input byte for byte quelda's" \
    same_as_quelda "corpus/$input.raw" quelda.cfg "out/$input.txt"
done
check "an empty input is ok" test "$(summary_field out/summary.csv corpus/a/empty.raw status)" = ok
check "the summary counts the frames" \
  test "$(summary_field out/summary.csv corpus/a/one.raw frames)" = 300 \
  -a "$(summary_field out/summary.csv corpus/a/one.raw audio_seconds)" = 3.000
check "no temporary file is left" test -z "$(find out -name '*.part')"

# --- a list: CRLF, blank lines, spaces, non-ASCII, a missing input, own conditions ---------
printf 'corpus/a/one.raw\r\n\r\n   \n corpus/b c/twö words.raw\ncorpus/missing.raw\ncorpus/a/late.raw\tshort-window.cfg\r\ncorpus/a/silence.raw\tshort-window.cfg\n\ncorpus/b c/ü/three.raw' \
  >list.txt
mkdir -p " corpus/b c" && cp "corpus/b c/twö words.raw" " corpus/b c/"
"$batch" --out listed --list - <list.txt >run.out 2>run.err
check "a list with a missing input: status 2" test $? -eq 2
s=listed/summary.csv
check "a list: six inputs, blank lines skipped" test "$(summary_rows $s)" -eq 6
check "a list: a name with a leading space is kept" \
  test "$(summary_field $s " corpus/b c/twö words.raw" status)" = ok
check "a list: the missing input says so, the others go on" \
  test "$(summary_field $s corpus/missing.raw message)" = "** Error to open corpus/missing.raw **" \
  -a "$(summary_field $s corpus/b\ c/ü/three.raw status)" = ok
check "a list: a CR before the line end is no part of the name" \
  test "$(summary_field $s corpus/a/one.raw status)" = ok
check "conditions bad for some inputs only: silence is ok with them" \
  test "$(summary_field $s corpus/a/silence.raw status)" = ok \
  -a "$(summary_field $s corpus/a/silence.raw conditions)" = short-window.cfg
check "conditions bad for some inputs only: speech fails, after the frames before it" \
  test "$(summary_field $s corpus/a/late.raw status)" = error \
  -a "$(summary_field $s corpus/a/late.raw message)" = "** Error!  ww[i] <= 0.0 **" \
  -a "$(summary_field $s corpus/a/late.raw frames)" = 50
check "a failed input's report keeps the frames before the error, as quelda's" \
  same_as_quelda corpus/a/late.raw short-window.cfg listed/corpus/a/late.txt

# --- recordings found in folders: WAV and FLAC of any rate and channels, any case of name ----
mkdir -p recordings/deep
"$make_speech" 44100 recordings/stereo.wav 44100 2
"$make_speech" 16000 recordings/deep/mono.flac 16000 1
"$make_speech" 10000 recordings/deep/LOUD.WAV 10000 1
echo "not speech" >recordings/deep/readme.md
"$batch" --out heard recordings >/dev/null 2>&1
check "recordings: found in folders, by extension in any case" \
  test $? -eq 0 -a -f heard/stereo.txt -a -f heard/deep/mono.txt -a -f heard/deep/LOUD.txt \
  -a "$(summary_rows heard/summary.csv)" -eq 3
for input in stereo deep/mono; do
  name=$(ls recordings/$input.*)
  check "recording $input: the report as quelda's" same_as_quelda "$name" quelda.cfg "heard/$input.txt"
done
"$quelda" --no-display recordings/stereo.wav quelda.cfg 2>notes.txt >/dev/null </dev/null
check "recordings: the reader's notes in the summary, as quelda prints them" \
  test "$(summary_field heard/summary.csv recordings/stereo.wav message)" = "$(cat notes.txt)" \
  -a -s notes.txt

# --- tables beside the reports, or in their place --------------------------------------
printf 'corpus/a/one.raw\ncorpus/a/late.raw\tshort-window.cfg\n' >tabled.txt
"$batch" --out tabled --table json --no-report --list tabled.txt >/dev/null 2>&1
check "tables without reports: a failure, status 2" test $? -eq 2 -a ! -e tabled/one.txt
"$quelda" --no-display --table one.json corpus/a/one.raw quelda.cfg >/dev/null </dev/null
"$quelda" --no-display --table late.json corpus/a/late.raw short-window.cfg >/dev/null </dev/null
check "a table as quelda's" cmp -s tabled/one.json one.json
check "a failed input's table as quelda's (rows before the error)" cmp -s tabled/late.json late.json
"$batch" --out tabled --table csv corpus/a/one.raw >/dev/null 2>&1
"$quelda" --no-display --table one.csv corpus/a/one.raw quelda.cfg >/dev/null </dev/null
check "a CSV table beside the report" test -f tabled/one.txt
check "a CSV table as quelda's" cmp -s tabled/one.csv one.csv
"$batch" --out tabled --table csv --resume corpus/a/one.raw >/dev/null 2>&1
check "resume: a table is an output like the others" \
  test "$(summary_field tabled/summary.csv corpus/a/one.raw status)" = skipped
rm tabled/one.csv
"$batch" --out tabled --table csv --resume corpus/a/one.raw >/dev/null 2>&1
check "resume: a missing table is made again" \
  test "$(summary_field tabled/summary.csv corpus/a/one.raw status)" = ok -a -f tabled/one.csv

# --- --keep-going: frames with vvv <= 0 counted, not the end of the run -------------------
# A noise-free periodic sine (period 64 samples, peak 3000) drives vvv to zero or below.
/usr/bin/python3 -c '
import struct
q = [0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871, 2942, 2986, 3000]
x = []
for n in range(6400):
    m = n % 64
    v = q[m % 32 if m % 32 <= 16 else 32 - m % 32]
    x.append(v if m < 32 else -v)
open("sine.raw", "wb").write(struct.pack("<%dh" % len(x), *x))'
"$batch" --out kept sine.raw >/dev/null 2>run.err
check "a noise-free sine: vvv <= 0 ends its run (status 2), the frame and the way on named" \
  test $? -eq 2 -a "$(summary_field kept/summary.csv sine.raw message)" = "** Error!  vvv <= 0.0 **
quelda: frame 7 (0.07 s): the prediction error came out at or below zero; --keep-going reports such frames as not analysed and goes on"
"$batch" --out kept --keep-going --resume sine.raw >/dev/null 2>run.err
check "--keep-going: a changed option redoes a failure, the run goes on, nothing printed" \
  test $? -eq 0 -a ! -s run.err -a "$(summary_field kept/summary.csv sine.raw status)" = ok
check "--keep-going: the frames left unanalysed are counted" \
  test "$(summary_field kept/summary.csv sine.raw vvv_skipped_frames)" -gt 1
mv kept/sine.txt kept/sine.batch
"$quelda" --no-display --keep-going sine.raw quelda.cfg kept/sine.txt >/dev/null 2>notes.txt </dev/null
check "--keep-going: the report as quelda's" cmp -s kept/sine.txt kept/sine.batch
check "--keep-going: quelda's notes counted in the summary" \
  test "$(grep -c 'not analysed' notes.txt)" = \
  "$(summary_field kept/summary.csv sine.raw vvv_skipped_frames)"

# --- unreadable inputs (as an ordinary user) and a folder that cannot be written ---------
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
cp corpus/a/one.raw locked.raw && chmod 000 locked.raw
"${as_user[@]}" "$batch" --out "$t/unreadable" locked.raw corpus/a/one.raw >/dev/null 2>&1
check "an unreadable input fails, the other is done" \
  test "$(summary_field unreadable/summary.csv locked.raw message)" = \
  "** Error to open locked.raw **" -a -f unreadable/corpus/a/one.txt
mkdir -p readonly && chmod 555 readonly
"${as_user[@]}" "$batch" --out readonly/out corpus/a/one.raw >/dev/null 2>run.err
check "an output folder that cannot be made: status 1 and a message" \
  test $? -eq 1 -a -s run.err
chmod 755 readonly && mkdir readonly/out && chmod 555 readonly/out
"${as_user[@]}" "$batch" --out readonly/out corpus/a/one.raw >/dev/null 2>run.err
check "an output folder that cannot be written: status 1 and a message" \
  test $? -eq 1 -a "$(cat run.err)" = "quelda-batch: cannot write in readonly/out: Permission denied"
chmod 755 readonly/out

# --- refused before anything runs: status 1, a message, nothing written ---------------------
ln -sf corpus/a/one.raw link.raw
cp corpus/a/one.raw corpus/a/one.wav
refused() { # refused DESCRIPTION ARGUMENTS...
  local what=$1
  shift
  rm -rf refused
  "$batch" --out refused "$@" >/dev/null 2>run.err </dev/null
  local status=$?
  if [ $status -eq 1 ] && [ -s run.err ] && [ ! -e refused/summary.csv ]; then
    pass "refused: $what"
  else
    fail "refused: $what (status $status: $(cat run.err))"
  fi
}
refused "--shard 0/3" --shard 0/3 corpus
refused "--shard 4/3" --shard 4/3 corpus
refused "--shard a/b" --shard a/b corpus
refused "--shard 1/0" --shard 1/0 corpus
refused "--shard 2" --shard 2 corpus
refused "--jobs 0" --jobs 0 corpus
refused "--table xls" --table xls corpus
refused "the same input twice" corpus/a/one.raw corpus/a/../a/one.raw
refused "the same file by a link" corpus/a/one.raw link.raw
refused "two inputs for one output" corpus/a
refused "an unknown option" --frobnicate corpus
refused "a list that is missing" --list nowhere.txt
refused "no input" --list /dev/null
rm corpus/a/one.wav
mkdir -p refused && cp quelda.cfg refused/x.txt
"$batch" --out refused refused/x.txt >/dev/null 2>run.err
check "refused: a report over its own input" test $? -eq 1 -a "$(cat run.err)" = \
  "quelda-batch: the report of refused/x.txt would replace refused/x.txt" \
  -a "$(cat refused/x.txt)" = "$(cat quelda.cfg)"
"$batch" corpus >/dev/null 2>run.err
check "refused: no --out" test $? -eq 1 -a -s run.err
for grids in "nowhere:no such folder" "corpus/a/notes.txt:not a folder"; do
  rm -rf refused
  "$batch" --out refused --textgrid-dir "${grids%%:*}" corpus >/dev/null 2>run.err
  check "refused: a TextGrid folder that is ${grids#*:}" test $? -eq 1 -a "$(cat run.err)" = \
    "quelda-batch: cannot read the TextGrid folder ${grids%%:*}: ${grids#*:}" -a ! -e refused
done

# --- hazards: nothing of the user's is replaced, a bad file fails only its own inputs --------
# Each case builds its own folder h/NAME, runs the batch there and checks status, messages and
# files; every one of them lost or overwrote something, or stopped the batch, before.
hazard_dir() { rm -rf "h/$1" && mkdir -p "h/$1" && cd "h/$1" && cp "$t/quelda.cfg" .; }
speech() { "$make_speech" 12000 "$@"; }
hazard_user_folder() { # a page folder over a folder of recordings
  mkdir -p corpus/spk1 && speech corpus/spk1.wav 10000 1
  for i in 1 2 3; do cp corpus/spk1.wav corpus/spk1/take$i.wav; done
  "$batch" --out corpus --conditions quelda.cfg --svg corpus/spk1.wav >/dev/null 2>&1
  [ $? -eq 2 ] && [ "$(ls corpus/spk1)" = "$(printf 'take1.wav\ntake2.wav\ntake3.wav')" ] &&
    [[ $(summary_field corpus/summary.csv corpus/spk1.wav message) == \
      "quelda-batch: corpus/spk1 is not a page folder quelda-batch made"* ]]
}
hazard_condition_folder() { # a page folder over the folder of the condition file
  mkdir -p c/x && cp quelda.cfg c/x/male.cfg && speech c/x.raw
  "$batch" --out c --conditions c/x/male.cfg --svg c/x.raw >/dev/null 2>&1
  [ $? -eq 2 ] && cmp -s c/x/male.cfg quelda.cfg && [ ! -e c/x/page-001.svg ]
}
hazard_file_named_like_pages() { # a file where the page folder goes
  mkdir c && speech c/y.raw && echo mine >c/y
  "$batch" --out c --svg c/y.raw >/dev/null 2>&1
  [ $? -eq 2 ] && [ "$(cat c/y)" = mine ]
}
hazard_own_pages_replaced() { # a page folder of quelda-batch's is replaced by the next run
  speech y.raw
  "$batch" --out o --svg y.raw >/dev/null 2>&1 && touch o/y/page-099.svg &&
    "$batch" --out o --svg y.raw >/dev/null 2>&1 &&
    [ -f o/y/.quelda-pages ] && [ -f o/y/page-001.svg ] && [ ! -e o/y/page-099.svg ] &&
    [ -z "$(find o -name '.*.pages.*')" ]
}
hazard_pages_with_a_user_file() { # a page folder the user added a file to is kept
  speech y.raw
  "$batch" --out o --svg y.raw >/dev/null 2>&1 && echo mine >o/y/notes.txt
  "$batch" --out o --svg y.raw >/dev/null 2>&1
  [ $? -eq 2 ] && [ "$(cat o/y/notes.txt)" = mine ] && [ -f o/y/page-001.svg ]
}
hazard_report_over_list() { # the list file is an input too
  mkdir c && speech c/list.raw && speech c/other.raw && echo c/other.raw >c/list.txt
  "$batch" --list c/list.txt c/list.raw --out c >/dev/null 2>run.err
  [ $? -eq 1 ] && [ "$(cat c/list.txt)" = c/other.raw ] &&
    [ "$(cat run.err)" = "quelda-batch: the report of c/list.raw would replace c/list.txt" ]
}
hazard_summary_over_list() { # the summary would replace the list, a shard's its conditions
  speech a.raw && mkdir o && echo a.raw >o/summary.csv && cp quelda.cfg o/summary-1-of-2.csv
  "$batch" --out o --list o/summary.csv >/dev/null 2>run.err
  [ $? -eq 1 ] && [ "$(cat o/summary.csv)" = a.raw ] &&
    [ "$(cat run.err)" = "quelda-batch: the batch's own o/summary.csv would replace the list of inputs o/summary.csv" ] &&
    ! "$batch" --out o --shard 1/2 --conditions o/summary-1-of-2.csv a.raw >/dev/null 2>&1 &&
    cmp -s quelda.cfg o/summary-1-of-2.csv
}
hazard_table_over_summary() { # summary.raw's table would be the summary
  mkdir c && speech c/summary.raw && speech c/other.raw
  "$batch" --out o --table csv c >/dev/null 2>run.err
  [ $? -eq 1 ] && [ ! -e o/summary.csv ] && grep -q -- "--keep-extension" run.err &&
    [[ $(cat run.err) == "quelda-batch: the table of c/summary.raw would be o/summary.csv, a name the batch keeps for its own files"* ]] &&
    "$batch" --out o --table csv --keep-extension c >/dev/null 2>&1 &&
    [ "$(summary_rows o/summary.csv)" -eq 2 ] && [ -f o/summary.raw.csv ]
}
hazard_pages_over_summary() { # summary.csv.raw's page folder would be the summary
  mkdir c && speech c/summary.csv.raw
  "$batch" --out o --svg c >/dev/null 2>run.err
  [ $? -eq 1 ] && [ ! -e o/summary.csv ] && grep -q "would be o/summary.csv, a name" run.err
}
hazard_reserved_names() { # the shards' summaries, the corpus tables to come, the lock
  mkdir c && speech c/summary-2-of-3.raw && speech c/intervals.raw && speech c/index.html.raw
  local refused=0 name
  for name in summary-2-of-3.raw intervals.raw; do
    "$batch" --out o --table csv "c/$name" >/dev/null 2>&1
    [ $? -eq 1 ] && refused=$((refused + 1))
  done
  "$batch" --out o --svg c/index.html.raw >/dev/null 2>&1
  [ $? -eq 1 ] && [ $refused -eq 2 ] && [ ! -e o/summary.csv ]
}
hazard_two_runs_one_folder() { # a second run, whatever its summary or shard, is kept out
  mkdir c d && speech c/a.raw && speech c/b.raw && mkfifo hold.cfg
  for i in 1 2 3 4; do speech d/e$i.raw; done
  # The first run holds the folder while it waits for its conditions.
  timeout -s KILL 60 "$batch" --out o --shard 1/2 --conditions hold.cfg c >first.out 2>&1 &
  local pid=$! i
  for i in $(seq 100); do [ -e o/summary-1-of-2.csv ] && break; sleep 0.05; done
  local kept_out=0 args
  # The whole list, another split, the same shard, a shard of another list.
  for args in "--shard 1/1" "" "--shard 1/2 --conditions quelda.cfg" "--shard 2/3" \
    "--shard 2/2 d"; do
    # shellcheck disable=SC2086
    "$batch" --out o $args c >/dev/null 2>run.err
    [ $? -eq 1 ] && [ "$(cat run.err)" = "quelda-batch: another quelda-batch is writing in o (it holds o/.quelda-batch.lock); wait for it to end, or give another --out" ] &&
      kept_out=$((kept_out + 1))
  done
  "$batch" --merge-summaries o >/dev/null 2>&1
  local merge=$?
  # The other shard of the same split runs beside it.
  "$batch" --out o --shard 2/2 c >/dev/null 2>&1
  local other=$?
  cat quelda.cfg >hold.cfg
  wait $pid
  local first=$?
  [ $kept_out -eq 5 ] && [ $merge -eq 1 ] && [ $other -eq 0 ] && [ $first -eq 0 ] &&
    "$batch" --merge-summaries o >/dev/null 2>&1 && [ "$(summary_rows o/summary.csv)" -eq 2 ]
}
hazard_condition_kinds() { # a folder or a device as conditions fails only its own inputs
  speech a.raw && speech b.raw && speech c.raw && mkdir cfg
  printf 'a.raw\tcfg\nb.raw\t/dev/zero\nc.raw\n' >list.txt
  "$batch" --out o --list list.txt >/dev/null 2>&1
  [ $? -eq 2 ] && [ "$(summary_field o/summary.csv a.raw message)" = "** Error to open configuration file:cfg **
quelda: cfg is a folder, not a condition file" ] &&
    [ "$(summary_field o/summary.csv b.raw message)" = "** Error to open configuration file:/dev/zero **
quelda: /dev/zero is not a regular file or a pipe: a condition file is a few lines of text" ] &&
    [ "$(summary_field o/summary.csv c.raw status)" = ok ]
}
hazard_conditions_from_a_pipe() { # a pipe is read once, for every input that uses it
  speech a.raw && speech b.raw && sed 's/^window=.*/window=25,6/' quelda.cfg >comma.cfg
  "$batch" --out o --conditions <(cat comma.cfg) a.raw b.raw >/dev/null 2>&1 &&
    "$batch" --out file --conditions comma.cfg a.raw b.raw >/dev/null 2>&1 &&
    same_outputs o file && [ "$(summary_field o/summary.csv b.raw fingerprint)" = \
      "$(summary_field file/summary.csv b.raw fingerprint)" ] &&
    [ "$(summary_field o/summary.csv b.raw message)" = \
      "quelda: /dev/fd/63 line 5: \"25,6\" is read as 25; the decimal mark is \".\"" ]
}
hazard_summary_folder() { # a summary that is a folder
  speech a.raw && mkdir -p o/summary.csv
  "$batch" --out o a.raw >/dev/null 2>run.err
  [ $? -eq 1 ] && [ "$(cat run.err)" = \
    "quelda-batch: cannot write the summary o/summary.csv: it is a folder, not a file" ]
}
hazard_list_folder() { # a list that is a folder
  mkdir lists
  "$batch" --out o --list lists >/dev/null 2>run.err
  [ $? -eq 1 ] && [ "$(cat run.err)" = \
    "quelda-batch: cannot read the list lists: it is a folder, not a file" ]
}
hazard_shard_with_only_its_journal() { # the merge names a shard whose summary is gone
  mkdir c && for i in 1 2 3 4 5 6; do speech c/f$i.raw; done
  for k in 1 2 3; do "$batch" --out o --shard $k/3 c >/dev/null 2>&1; done
  rm o/summary-3-of-3.csv
  "$batch" --merge-summaries o >/dev/null 2>run.err
  [ $? -eq 2 ] && [ "$(cat run.err)" = "quelda-batch: no summary from shard 3 of 3, only its journal (0 rows, taken); run the shard again with --resume" ]
}
hazard_long_names() { # names of 245 to 251 bytes, whose temporary names are longer than 255
  local n name ok=0
  for n in 241 244 247; do
    name=$(printf 'n%.0s' $(seq $n)).raw
    speech "$name"
    "$batch" --out o --table json --svg "$name" >/dev/null 2>&1 &&
      [ -f "o/${name%.raw}.txt" ] && [ -f "o/${name%.raw}.json" ] &&
      [ -f "o/${name%.raw}/page-001.svg" ] && ok=$((ok + 1))
    rm "$name"
  done
  [ $ok -eq 3 ] && [ -z "$(find o -name '.*part*')" ]
}
hazard_list_with_a_byte_order_mark() { # a BOM before the first name
  speech a.raw && speech b.raw
  printf '\xef\xbb\xbfa.raw\nb.raw\n' >list.txt
  "$batch" --out o --list list.txt >/dev/null 2>&1 &&
    [ "$(summary_field o/summary.csv a.raw status)" = ok ] && [ -f o/a.txt ] && [ -f o/b.txt ]
}
hazard_one_stem_two_recordings() { # a.wav and a.raw: refused, or kept apart by name
  speech a.wav 10000 1 && speech a.raw
  "$batch" --out o a.wav a.raw >/dev/null 2>run.err
  [ $? -eq 1 ] && [ "$(cat run.err)" = "quelda-batch: a.raw and a.wav would write the same outputs o/a.*; --keep-extension names the outputs after the whole file names (a.raw.txt, a.wav.txt)" ] &&
    "$batch" --out o --keep-extension --table csv a.wav a.raw >/dev/null 2>&1 &&
    [ -f o/a.wav.txt ] && [ -f o/a.raw.txt ] && [ -f o/a.wav.csv ] && [ -f o/a.raw.csv ] &&
    same_as_quelda a.wav quelda.cfg o/a.wav.txt
}
for hazard in user_folder condition_folder file_named_like_pages own_pages_replaced \
  pages_with_a_user_file report_over_list summary_over_list table_over_summary pages_over_summary \
  reserved_names two_runs_one_folder condition_kinds conditions_from_a_pipe summary_folder \
  list_folder shard_with_only_its_journal long_names list_with_a_byte_order_mark \
  one_stem_two_recordings; do
  (hazard_dir "$hazard" && "hazard_$hazard")
  check "hazard: $hazard" test $? -eq 0
done
# Through a file: grep -q stops reading at its match, and the writer's SIGPIPE would fail the
# pipe under pipefail.
"$batch" --help >help.out
check "--help lists --keep-extension" grep -q -- "--keep-extension" help.out

# --- resume -----------------------------------------------------------------------------
before=$(stat -c %Y.%y out/a/one.txt)
"$batch" --out out --resume corpus >run.out 2>&1
check "resume of a finished run: status 0, every input skipped" \
  test $? -eq 0 -a "$(summary_field out/summary.csv corpus/a/one.raw status)" = skipped
check "resume of a finished run: the outputs untouched" \
  test "$before" = "$(stat -c %Y.%y out/a/one.txt)"
"$batch" --out listed --resume --list list.txt >/dev/null 2>&1
check "resume keeps a failure (status 2, the same message)" \
  test $? -eq 2 -a "$(summary_field listed/summary.csv corpus/a/late.raw message)" = \
  "** Error!  ww[i] <= 0.0 **"
sed 's/^window=.*/window=25.6/' short-window.cfg >fixed.cfg && cp fixed.cfg short-window.cfg
cp corpus/a/one.raw corpus/missing.raw
"$batch" --out listed --resume --list list.txt >/dev/null 2>&1
check "resume redoes a failure once its conditions or input changed" \
  test $? -eq 0 -a "$(summary_field listed/summary.csv corpus/a/late.raw status)" = ok \
  -a "$(summary_field listed/summary.csv corpus/missing.raw status)" = ok
rm corpus/missing.raw
sed 's/^window=.*/window=8/' quelda.cfg >short-window.cfg
rm out/a/empty.txt
touch corpus/a/one.raw
"$batch" --out out --resume corpus >/dev/null 2>&1
check "resume redoes an input whose output is gone or whose input changed" \
  test "$(summary_field out/summary.csv corpus/a/empty.raw status)" = ok \
  -a "$(summary_field out/summary.csv corpus/a/one.raw status)" = ok \
  -a "$(summary_field out/summary.csv corpus/a/late.raw status)" = skipped

# --- pages ------------------------------------------------------------------------------
if "$quelda" --pages probe corpus/a/empty.raw quelda.cfg >/dev/null 2>&1 </dev/null; then
  "$batch" --out paged --pages --svg --no-report corpus/a/one.raw corpus/b\ c/ü/three.raw \
    >/dev/null 2>&1
  "$quelda" --pages qpages --svg qpages corpus/a/one.raw quelda.cfg >/dev/null </dev/null
  check "pages: NAME/page-001.png as quelda's" cmp -s paged/a/one/page-001.png qpages/page-001.png
  check "pages: NAME/page-001.svg as quelda's" cmp -s paged/a/one/page-001.svg qpages/page-001.svg
  check "pages: a folder for every input, and no report" \
    test ! -e paged/a/one.txt -a -d "paged/b c/ü/three"
else
  "$batch" --out paged --pages corpus/a/one.raw >/dev/null 2>run.err
  check "pages: a build without PNG pages refuses --pages" test $? -eq 1 -a -s run.err
  "$batch" --out paged --svg --no-report corpus/a/one.raw >/dev/null 2>&1
  "$quelda" --svg qpages corpus/a/one.raw quelda.cfg >/dev/null </dev/null
  check "pages: NAME/page-001.svg as quelda's" cmp -s paged/one/page-001.svg qpages/page-001.svg
fi

# --- shards: disjoint parts that together are the whole, merged ---------------------------
for k in 1 2 3; do "$batch" --out sharded --shard $k/3 corpus >/dev/null 2>&1; done
"$batch" --merge-summaries sharded >/dev/null 2>&1
check "shards merged: status 0" test $? -eq 0
check "shards merged: the same rows as one run" \
  test "$(cut -d, -f1-9 sharded/summary.csv)" = "$(cut -d, -f1-9 out/summary.csv | sed 's/,skipped,/,ok,/')"
check "shards: the same reports as one run" same_outputs sharded out
rm sharded/summary-2-of-3.csv*
"$batch" --merge-summaries sharded >/dev/null 2>run.err
check "a missing shard: status 2, named" test $? -eq 2 -a "$(cat run.err)" = \
  "quelda-batch: no summary from shard 2 of 3"

# --- Ctrl+C and SIGTERM (speech long enough that they come mid-run) ---------------------
# On one core, where an hour takes seconds in an optimised build: on all of them it may be
# done within the wait. A run that ended before its signal fails the status checks.
"$make_speech" "$interrupted_samples" big.raw
taskset -c 0 "$batch" --out interrupted big.raw corpus >/dev/null 2>&1 &
pid=$!
sleep 0.5
kill -INT $pid
wait $pid
check "Ctrl+C: status 130, no partial report" test $? -eq 130 -a ! -e interrupted/big.txt
taskset -c 0 "$batch" --out interrupted --resume big.raw corpus >/dev/null 2>run.err &
pid=$!
sleep 0.5
kill -TERM $pid
wait $pid
check "SIGTERM (a cluster's time limit): status 143, said" \
  test $? -eq 143 -a "$(cat run.err)" = "quelda-batch: terminated; --resume finishes the work"
"$batch" --out interrupted --resume big.raw corpus >/dev/null 2>&1
check "Ctrl+C: --resume finishes the work" test $? -eq 0 -a -f interrupted/big.txt
rm big.raw

# --- many recordings read at once: standard error survives the readers muting it ----------
mkdir -p many
"$make_speech" 50000 many/r000.wav 10000 1
for i in $(seq -w 1 399); do cp many/r000.wav many/r$i.wav; done
lost=0
interrupted=0
for round in 1 2 3; do
  rm -rf many-out
  "$batch" --out many-out --jobs 8 many >/dev/null 2>run.err &
  pid=$!
  sleep 0.3
  kill -INT $pid 2>/dev/null
  wait $pid
  if [ $? -eq 130 ]; then
    interrupted=$((interrupted + 1))
    [ "$(cat run.err)" = "quelda-batch: interrupted; --resume finishes the work" ] || lost=$((lost + 1))
  fi
done
check "files read at once leave standard error as it was ($interrupted rounds)" \
  test $lost -eq 0 -a $interrupted -gt 0
rm -rf many many-out

# --- kill -9 at random moments, --resume, repeated; then the outputs against a clean run ----
mkdir -p killed-corpus
for i in $(seq -w 1 24); do "$make_speech" $((20000 + 3000 * 10#$i)) killed-corpus/f$i.raw; done
"$batch" --out clean --jobs 3 killed-corpus >/dev/null 2>&1
"$batch" --out one-at-a-time --jobs 1 killed-corpus >/dev/null 2>&1
check "files at a time and frame workers change no output" same_outputs one-at-a-time clean
partial=0
RANDOM=7
for round in 1 2 3 4 5 6 7 8 9 10; do
  # A few inputs changed each round (a new time), so that every round has work to be killed in.
  for _ in 1 2 3 4 5 6; do touch "killed-corpus/f$(printf %02d $((RANDOM % 24 + 1))).raw"; done
  "$batch" --out killed --jobs 3 --resume killed-corpus >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 3))$((RANDOM % 10))"
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
  # Every report under its final name is whole.
  for f in killed/*.txt; do
    [ -e "$f" ] || continue
    same_report "$f" killed clean || partial=$((partial + 1))
  done
done
check "kill -9: never a partial report under its final name" test $partial -eq 0
"$batch" --out killed --jobs 3 --resume killed-corpus >/dev/null 2>&1
check "kill -9 then --resume: status 0" test $? -eq 0
check "kill -9 then --resume: every output as a clean run's" \
  same_outputs killed clean
check "kill -9 then --resume: every input in the summary, none failed" \
  test "$(cut -d, -f1,5-9 killed/summary.csv)" = "$(cut -d, -f1,5-9 clean/summary.csv)"
check "kill -9 then --resume: no temporary file is left" test -z "$(find killed -name '*.part')"

# --- a disk that fills up (a small tmpfs; only as root) --------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a full disk (needs root to mount a tmpfs)"
elif ! { mkdir full && mount -t tmpfs -o size=192k tmpfs full 2>/dev/null; }; then
  echo "skipped: a full disk (cannot mount a tmpfs here)"
else
  mounted=$t/full
  "$batch" --out full/out --jobs 1 killed-corpus >/dev/null 2>run.err
  status=$?
  check "a full disk: status 2, the failures say why" \
    test $status -eq 2 -a "$(grep -c 'Error to write' full/out/summary.csv)" -gt 0
  # Listed: in the summary, or in its journal when the summary could not be written again.
  done_ok=$(cat full/out/summary.csv full/out/summary.csv.journal | grep -c ',ok,')
  whole=0
  for f in full/out/*.txt; do same_report "$f" full/out clean && whole=$((whole + 1)); done
  check "a full disk: the files done stay done and listed ($done_ok), and whole" \
    test "$done_ok" -gt 0 -a "$whole" -eq "$(ls full/out/*.txt | wc -l)" -a "$whole" -ge "$done_ok"
  mount -o remount,size=64m full
  "$batch" --out full/out --jobs 1 --resume killed-corpus >/dev/null 2>&1
  check "a full disk, then room: --resume finishes" test $? -eq 0
  check "a full disk, then room: every output as a clean run's" \
    same_outputs full/out clean
  umount full && mounted=
fi

echo "$failures failures"
[ $failures -eq 0 ]
