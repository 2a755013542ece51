"""quelda-batch with TextGrids: each input's interval table, and the corpus's intervals.csv
equal to their concatenation after a first column input; TextGrids beside the inputs (any
case of .TextGrid) or under --textgrid-dir; an input without its TextGrid, or with a bad
one, a failed row in the summary; a resume, a kill -9 and shards that leave it whole.

Usage: batch_intervals_test.py QUELDA_BATCH QUELDA_SYNTH SOURCE_DIR. Skipped (77) without
pandas.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import pandas as pd
except ImportError:
    print("batch_intervals_test: no pandas; skipped", file=sys.stderr)
    sys.exit(77)

batch, synth, source_dir = sys.argv[1:4]
GRIDS = os.path.join(source_dir, "tests", "textgrid")
CFG = os.path.join(source_dir, "samples", "quelda.cfg")


def run(*args, check_status=None):
    done = subprocess.run([batch, "--conditions", CFG, *args], capture_output=True, text=True)
    if check_status is not None:
        assert done.returncode == check_status, (args, done.returncode, done.stderr)
    return done


def table(path):
    return pd.read_csv(path, keep_default_na=False, dtype=str)


def summary(out):
    return {row.input: (row.status, row.message) for row in table(os.path.join(out, "summary.csv")).itertuples()}


def joined(out, inputs):
    """The per-input tables, each after a column input, one after another."""
    parts = []
    for name, stem in inputs:
        t = table(os.path.join(out, stem + ".intervals.csv"))
        t.insert(0, "input", name)
        parts.append(t)
    return pd.concat(parts, ignore_index=True)


def corpus(root, copies=0):
    os.makedirs(os.path.join(root, "sub"))
    shutil.copy(os.path.join(source_dir, "samples", "vowels.wav"), os.path.join(root, "a.wav"))
    shutil.copy(os.path.join(GRIDS, "utf16_long.TextGrid"), os.path.join(root, "a.TextGrid"))
    subprocess.run([synth, "--vowels", "i,a", "--duration", "1.5", os.path.join(root, "sub", "b.wav")],
                   check=True)
    shutil.copy(os.path.join(GRIDS, "ascii_short.TextGrid"), os.path.join(root, "sub", "b.textgrid"))
    shutil.copy(os.path.join(source_dir, "samples", "vowels.wav"), os.path.join(root, "c.wav"))
    for i in range(copies):
        name = os.path.join(root, "sub", f"many{i:02d}")
        subprocess.run([synth, "--vowels", "a,i,u,e,o", "--duration", "3", "--seed", str(i + 2),
                        name + ".wav"], check=True)
        shutil.copy(os.path.join(GRIDS, "utf8_long.TextGrid"), name + ".TextGrid")


def main():
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "corpus")
        corpus(root)
        out = os.path.join(work, "out")
        run("--out", out, "--textgrids", "--tier", "words", "--tier", "bells", root,
            check_status=2)
        rows = summary(out)
        a, b, c = (os.path.join(root, n) for n in ("a.wav", "sub/b.wav", "c.wav"))
        assert rows[a][0] == "ok" and rows[b][0] == "ok", rows
        assert rows[c] == ("error", f"quelda-batch: no TextGrid for {c} (looked for "
                                    f"{os.path.join(root, 'c.TextGrid')})"), rows[c]
        expected = joined(out, [(a, "a"), (b, "sub/b")])
        got = table(os.path.join(out, "intervals.csv"))
        assert list(got.columns)[:4] == ["input", "tier", "index", "label"]
        assert got.equals(expected), (got, expected)
        assert len(got) == 9 and "two\nlines" in set(got.label)
        whole = open(os.path.join(out, "intervals.csv"), "rb").read()

        # A resume keeps everything; the corpus table comes out the same.
        run("--out", out, "--textgrids", "--tier", "words", "--tier", "bells", "--resume",
            root, check_status=2)
        assert open(os.path.join(out, "intervals.csv"), "rb").read() == whole
        # A bad TextGrid is the input's own failure, with the reader's message.
        with open(os.path.join(root, "c.TextGrid"), "w") as f:
            f.write('File type = "ooTextFile"\nObject class = "TextGrid"\n0\n1\n<exists>\n2\n')
        run("--out", out, "--textgrids", "--tier", "words", "--tier", "bells", "--resume",
            root, check_status=2)
        assert summary(out)[c] == ("error", f"quelda: {os.path.join(root, 'c.TextGrid')}, line "
                                            "6: the file ends before the class of tier 1")
        os.remove(os.path.join(root, "c.TextGrid"))

        # The TextGrids in a folder of their own, at the inputs' relative paths.
        grids = os.path.join(work, "grids")
        os.makedirs(os.path.join(grids, "sub"))
        shutil.move(os.path.join(root, "a.TextGrid"), os.path.join(grids, "a.TextGrid"))
        shutil.move(os.path.join(root, "sub", "b.textgrid"), os.path.join(grids, "sub", "b.TEXTGRID"))
        out2 = os.path.join(work, "out2")
        run("--out", out2, "--textgrid-dir", grids, "--tier", "words", "--tier", "bells", root,
            check_status=2)
        assert open(os.path.join(out2, "intervals.csv"), "rb").read() == whole

        # Many inputs: killed with SIGKILL mid-run, then resumed; and in two shards merged.
        big = os.path.join(work, "big")
        corpus(big, copies=24)
        os.remove(os.path.join(big, "c.wav"))
        fresh = os.path.join(work, "fresh")
        run("--out", fresh, "--textgrids", "--jobs", "2", big, check_status=0)
        want = open(os.path.join(fresh, "intervals.csv"), "rb").read()
        assert len(table(os.path.join(fresh, "intervals.csv"))) > 24 * 5
        killed = os.path.join(work, "killed")
        p = subprocess.Popen([batch, "--conditions", CFG, "--out", killed, "--textgrids",
                              "--jobs", "1", big], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        p.send_signal(signal.SIGKILL)
        p.wait()
        run("--out", killed, "--textgrids", "--jobs", "2", "--resume", big, check_status=0)
        assert open(os.path.join(killed, "intervals.csv"), "rb").read() == want
        sharded = os.path.join(work, "sharded")
        for k in (1, 2):
            run("--out", sharded, "--textgrids", "--shard", f"{k}/2", big, check_status=0)
        subprocess.run([batch, "--merge-summaries", sharded], check=True, capture_output=True)
        assert open(os.path.join(sharded, "intervals.csv"), "rb").read() == want
        print("batch_intervals_test: passed")


main()
