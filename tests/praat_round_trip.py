"""The files quelda writes for Praat, read by Praat itself and compared with quelda's tables.

quelda analyses the bundled sample with a TextGrid that Praat wrote (labels beyond ASCII,
a point tier), writing the frame table, the interval table and --praat DIR. Praat then reads
DIR's three files and gives, at every frame's centre and at the 25, 50 and 75 % times of
every interval, f0 (PitchTier), F1..F4 and B1..B4 (Formant) and the voicing label
(TextGrid), and says whether the input tiers came through the same. Each must equal the
frame table's values at the frames, and the interval table's at the interval times.

Usage: praat_round_trip.py QUELDA SOURCE_DIR PRAAT TEXTGRID
"""

import math
import os
import subprocess
import sys
import tempfile

import pandas as pd

quelda, source_dir, praat, textgrid = (os.path.abspath(a) if os.sep in a else a
                                       for a in sys.argv[1:5])


def close(got, want):
    """Praat's number (text) against quelda's; both none, or equal to 6 digits."""
    if want is None or (isinstance(want, float) and math.isnan(want)):
        return got == "--undefined--"
    if got == "--undefined--":
        return False
    return abs(float(got) - want) <= 1e-6 * max(1.0, abs(want))


def main():
    with tempfile.TemporaryDirectory() as work:
        praat_dir = os.path.join(work, "praat")
        frames_file = os.path.join(work, "frames.csv")
        intervals_file = os.path.join(work, "intervals.csv")
        subprocess.run([quelda, "--no-display", "--textgrid", textgrid, "--tier", "words",
                        "--tier", "phones", "--intervals", intervals_file, "--table",
                        frames_file, "--praat", praat_dir,
                        os.path.join(source_dir, "samples", "vowels.wav"),
                        os.path.join(source_dir, "samples", "quelda.cfg")], check=True)
        assert sorted(os.listdir(praat_dir)) == ["vowels.Formant", "vowels.PitchTier",
                                                 "vowels.TextGrid"], os.listdir(praat_dir)
        frames = pd.read_csv(frames_file)
        intervals = pd.read_csv(intervals_file, keep_default_na=False, dtype=str)
        entries = [c for c in frames.columns if c[0] == "f" and c[1:-3].isdigit() and
                   c != "f0_hz"]

        times = [f"{t:.6f}" for t in frames.time_s]
        asked = []  # (row, quarter)
        for r, row in intervals.iterrows():
            start, end = float(row.start_s), float(row.end_s)
            for q in (25, 50, 75):
                times.append(repr(start + q / 100 * (end - start)))
                asked.append((r, q))
        times_file = os.path.join(work, "times.txt")
        with open(times_file, "w") as f:
            f.write("\n".join(times) + "\n")
        out = os.path.join(work, "praat.txt")
        subprocess.run([praat, "--run", os.path.join(source_dir, "tests",
                                                     "praat_round_trip.praat"),
                        os.path.join(praat_dir, "vowels"), textgrid, times_file, out],
                       check=True)
        with open(out, encoding="utf-8") as f:
            lines = f.read().split("\n")

        assert lines[0] == "tiers 4", lines[0]
        for t in range(3):
            fields = lines[1 + t].split()
            assert fields[0] == "tier" and fields[3] == "1", lines[1 + t]
        read = [line.split(" ") for line in lines[4:4 + len(times)]]
        assert len(read) == len(times), len(read)

        for j, frame in frames.iterrows():
            got = read[j]
            voiced = frame.analysed == 1 and frame.voiced == 1
            assert got[-1] == ("V" if voiced else "-"), (frame.time_s, got[-1])
            if voiced:
                assert close(got[1], float(frame.f0_hz)), (frame.time_s, got[1], frame.f0_hz)
            found = []
            if frame.analysed == 1:
                found = [(frame[e], frame["b" + e[1:]]) for e in entries if frame[e] > 90][:4]
            for k in range(4):
                f, b = found[k] if k < len(found) else (None, None)
                assert close(got[2 + k], f), (frame.time_s, k + 1, got[2 + k], f)
                assert close(got[6 + k], b), (frame.time_s, k + 1, got[6 + k], b)

        for (r, q), got in zip(asked, read[len(frames):]):
            row = intervals.iloc[r]
            for k in range(3):
                for kind, column in (("f", 2 + k), ("b", 6 + k)):
                    text = row[f"{kind}{k + 1}_{q}_hz"]
                    want = float(text) if text != "" else None
                    # quelda's cell is a float: its digits are those of a float.
                    ok = close(got[column], want) if want is None else (
                        got[column] != "--undefined--" and
                        abs(float(got[column]) - want) <= 1e-6 * abs(want))
                    assert ok, (row.tier, row["index"], q, kind, k + 1, got[column], text)
        print(f"praat_round_trip: {len(frames)} frames and {len(asked)} interval times agree")
        empty_run_opens(work)


def empty_run_opens(work):
    """A recording of no frames still gives three files that Praat opens."""
    speech = os.path.join(work, "empty.raw")
    open(speech, "wb").close()
    praat_dir = os.path.join(work, "empty")
    subprocess.run([quelda, "--no-display", "--praat", praat_dir, speech,
                    os.path.join(source_dir, "samples", "quelda.cfg")], check=True)
    script = os.path.join(work, "empty.praat")
    with open(script, "w") as f:
        f.write("form Files\n  sentence Stem\nendform\n"
                "Read from file: stem$ + \".TextGrid\"\n"
                "n = Get number of intervals: 1\n"
                "Read from file: stem$ + \".PitchTier\"\n"
                "Read from file: stem$ + \".Formant\"\n"
                "f = Get value at time: 1, 0.0072, \"hertz\", \"linear\"\n"
                "writeInfoLine: n, \" \", f\n")
    got = subprocess.run([praat, "--run", script, os.path.join(praat_dir, "empty")],
                         check=True, capture_output=True, text=True).stdout.strip()
    assert got == "1 --undefined--", got
    print("praat_round_trip: the files of a recording of no frames open in Praat")


main()
