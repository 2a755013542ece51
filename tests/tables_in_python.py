#!/usr/bin/python3
"""Tables as their users load them: the README's pandas example gives the output the README
shows, the CSV, TSV and JSON tables of the bundled sample load to the same frame, and a
JSON table cut by an analysis error is valid JSON ending with its "error"."""
import json
import os
import re
import subprocess
import sys
import tempfile

quelda, source, synth = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    import pandas as pd
except ImportError:
    print("no pandas: install python3-pandas (tools/setup.sh does)")
    sys.exit(77)

sample = os.path.join(source, "samples", "vowels.raw")
conditions = os.path.join(source, "samples", "quelda.cfg")


def run(folder, *arguments, status=0):
    done = subprocess.run([quelda, "--no-display", *arguments], cwd=folder,
                          stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode == status, (arguments, done.returncode, done.stdout, done.stderr)
    return done.stdout.decode()


with tempfile.TemporaryDirectory() as folder:
    # The README's example, run as it stands there.
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    tables = readme[readme.index("### Tables"):]
    code = re.search(r"```python\n(.*?)```", tables, re.S).group(1)
    shown = re.search(r"```text\n(.*?)```", tables, re.S).group(1)
    subprocess.run([synth, "--preset", "sample", "--fs", "44100", "--channels", "2", "talk.wav"],
                   cwd=folder, check=True)
    run(folder, "--table", "talk.csv", "talk.wav", conditions)
    printed = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True,
                             check=True).stdout.decode()
    assert printed == shown, printed

    run(folder, "--table", "vowels.csv", sample, conditions)
    run(folder, "--table", "vowels.tsv", sample, conditions)
    run(folder, "--table", "vowels.json", sample, conditions)
    csv = pd.read_csv(os.path.join(folder, "vowels.csv"))
    tsv = pd.read_csv(os.path.join(folder, "vowels.tsv"), sep="\t")
    doc = json.load(open(os.path.join(folder, "vowels.json"), encoding="utf-8"))
    from_json = pd.DataFrame(doc["frames"], columns=doc["columns"])
    assert list(csv.columns) == doc["columns"]
    assert csv.equals(tsv)
    # JSON has no integer column with empty cells: compare as floats, NaN equal to NaN.
    assert csv.astype(float).equals(from_json.astype(float))
    assert str(csv.frame.dtype) == "int64" and str(csv.time_s.dtype) == "float64"
    assert (csv.f0_hz.dropna() == csv.pitch_hz[csv.voiced == 1]).all()
    assert doc["sample_rate_hz"] == 10000 and doc["conditions"]["LPC Order"]["value"] == 10
    assert "error" not in doc

    # A window shorter than the largest pitch lag stops at the first analysed frame.
    with open(os.path.join(folder, "short.cfg"), "w") as short:
        short.write(open(conditions).read().replace("WindowLength = 25.6", "WindowLength = 8"))
    message = run(folder, "--table", "cut.json", sample, "short.cfg", status=1)
    run(folder, "--table", "cut.csv", sample, "short.cfg", status=1)
    cut = json.load(open(os.path.join(folder, "cut.json"), encoding="utf-8"))
    assert list(cut)[-1] == "error" and cut["error"] == message == "** Error!  ww[i] <= 0.0 **"
    rows = pd.read_csv(os.path.join(folder, "cut.csv"))
    assert len(cut["frames"]) == len(rows) > 0
    # The frame whose analysis stopped is not a row: every row kept is one before it.
    assert rows.analysed.eq(0).all()
print("tables load in pandas and json")
