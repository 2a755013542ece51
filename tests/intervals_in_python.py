"""The interval table recomputed from the frame table, independently, with pandas.

For a few recordings with TextGrids (interval and point tiers, labels with commas, quotes,
line ends and letters beyond ASCII, UTF-8 and UTF-16), quelda writes the frame table and the
interval table (CSV, TSV, JSON); here every row is measured again from the frame table and
every cell compared: texts and counts exactly, times as the same doubles, every other value
as the same 32-bit float (within one unit in its last place, for the order of a sum).

Usage: intervals_in_python.py QUELDA SOURCE_DIR QUELDA_SYNTH. Skipped (77) without pandas.
"""

import json
import math
import os
import random
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import pandas as pd
except ImportError:
    print("intervals_in_python: no pandas; skipped", file=sys.stderr)
    sys.exit(77)

quelda, source_dir, synth = sys.argv[1:4]

CFG = """Sample Freq  = 10000
Min. Pitch   = 80
Max. Pitch   = 400
Frame Length = 10
WindowLength = 25.6
Pixels/Frame = 2
Voiced Thres = 0.8
Ampl. Thres  = 100
LPC Order    = 10
"""
DX = 100 / 10000  # frame length over the sample rate


def praat_text(label):
    return '"' + label.replace('"', '""') + '"'


def textgrid_text(tiers, xmax):
    """A long-format TextGrid of tiers: (name, points, items)."""
    lines = ['File type = "ooTextFile"', 'Object class = "TextGrid"', "",
             "xmin = 0 ", f"xmax = {xmax!r} ", "tiers? <exists> ", f"size = {len(tiers)} ",
             "item []: "]
    for t, (name, points, items) in enumerate(tiers, 1):
        lines += [f"    item [{t}]:",
                  '        class = "TextTier" ' if points else '        class = "IntervalTier" ',
                  f"        name = {praat_text(name)} ", "        xmin = 0 ",
                  f"        xmax = {xmax!r} "]
        kind = "points" if points else "intervals"
        lines.append(f"        {kind}: size = {len(items)} ")
        for i, item in enumerate(items, 1):
            lines.append(f"        {kind} [{i}]:")
            if points:
                lines += [f"            number = {item[0]!r} ",
                          f"            mark = {praat_text(item[1])} "]
            else:
                lines += [f"            xmin = {item[0]!r} ", f"            xmax = {item[1]!r} ",
                          f"            text = {praat_text(item[2])} "]
    return "\n".join(lines) + "\n"


LABELS = ["a", "", "b, c", 'say "hi"', "two\nlines", "\u00e9t\u00e9", "\u0283", "", "x"]


def random_tiers(rng, xmax):
    tiers = []
    for name in ["words", "phones, fine"]:
        cuts = sorted({round(rng.uniform(0, xmax), rng.choice([2, 3, 6])) for _ in range(12)})
        bounds = [0.0] + [c for c in cuts if 0 < c < xmax] + [xmax]
        items = [(a, b, rng.choice(LABELS)) for a, b in zip(bounds, bounds[1:])]
        tiers.append((name, False, items))
    points = sorted({round(rng.uniform(-0.1, xmax + 0.1), 4) for _ in range(8)})
    tiers.append(("bells", True, [(p, rng.choice(LABELS)) for p in points]))
    return tiers


def frame_values(frames):
    """f0, F1..F3, B1..B3 and amplitude_db per frame, NaN where a frame has none."""
    n = len(frames)
    entries = sorted(int(c[1:-3]) for c in frames.columns if c.startswith("f") and
                     c.endswith("_hz") and c[1:-3].isdigit() and c != "f0_hz")
    values = np.full((n, 8), np.nan)
    voiced = (frames.analysed == 1) & (frames.voiced == 1)
    values[:, 0] = np.where(voiced, frames.f0_hz, np.nan)
    for j in range(n):
        if frames.analysed.iat[j] != 1:
            continue
        found = [(frames[f"f{e}_hz"].iat[j], frames[f"b{e}_hz"].iat[j]) for e in entries
                 if frames[f"f{e}_hz"].iat[j] > 90]
        for k, (f, b) in enumerate(found[:3]):
            values[j, 1 + k] = f
            values[j, 4 + k] = b
    values[:, 7] = frames.amplitude_db
    return values, voiced.to_numpy()


def value_at(t, times, values, k):
    """Praat's "Get value at time" over the frames' centres."""
    r = int(np.searchsorted(times, t, side="right"))
    left, right = r - 1, r
    if r == 0:
        return values[0, k] if t >= times[0] - DX / 2 else math.nan
    if r == len(times):
        return values[-1, k] if t < times[-1] + DX / 2 else math.nan
    f = (t - times[left]) / (times[right] - times[left])
    vl, vr = values[left, k], values[right, k]
    if not math.isnan(vl) and not math.isnan(vr):
        return vl + f * (vr - vl)
    if not math.isnan(vl):
        return vl if f < 0.5 else math.nan
    return vr if f > 0.5 else math.nan


def expected_rows(tiers, frames):
    times = frames.time_s.to_numpy()
    values, voiced = frame_values(frames)
    rows = []
    for name, points, items in tiers:
        for index, item in enumerate(items, 1):
            if points:
                t, label = item
                f0 = value_at(t, times, values, 0)
                at = [value_at(t, times, values, k) for k in range(1, 7)]
                rows.append([name, index, label, t, t, 0.0, 0, 0, f0, f0, f0, f0, math.nan]
                            + [a for a in at for _ in range(3)] + at
                            + [value_at(t, times, values, 7), "frames"])
                continue
            start, end, label = item
            if label == "":
                continue
            inside = (times >= start) & (times < end)
            v = inside & voiced
            f0 = values[v, 0]
            stats = [math.nan] * 5
            if len(f0):
                stats = [f0.mean(), float(np.median(f0)), f0.min(), f0.max(),
                         f0.std(ddof=1) if len(f0) > 1 else math.nan]
            at = [value_at(start + q * (end - start), times, values, k)
                  for k in range(1, 7) for q in (0.25, 0.5, 0.75)]
            means = [values[v, k][~np.isnan(values[v, k])].mean()
                     if (~np.isnan(values[v, k])).any() else math.nan for k in range(1, 7)]
            amplitude = values[inside, 7].mean() if inside.any() else math.nan
            rows.append([name, index, label, start, end, end - start, int(inside.sum()),
                         int(v.sum())] + stats + at + means + [amplitude, "frames"])
    return rows


def same_float(got, want):
    if math.isnan(want) or not math.isfinite(np.float32(want)):
        return got is None or (isinstance(got, float) and math.isnan(got))
    a, b = np.float32(got), np.float32(want)
    return a == b or abs(int(a.view(np.int32)) - int(b.view(np.int32))) <= 1


def load(path):
    if path.endswith(".json"):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        return doc["columns"], doc["intervals"]
    table = pd.read_csv(path, sep="\t" if path.endswith(".tsv") else ",",
                        keep_default_na=False, dtype=str)
    return list(table.columns), table.values.tolist()


def cell(text):
    if text is None or isinstance(text, (int, float)):
        return text
    return None if text == "" else float(text)


def check(path, tiers, frames):
    columns, got = load(path)
    want = expected_rows(tiers, frames)
    assert len(got) == len(want), (path, len(got), len(want))
    assert columns[:8] == ["tier", "index", "label", "start_s", "end_s", "duration_s", "frames",
                           "voiced_frames"] and columns[-1] == "source", columns
    assert len(columns) == len(want[0]), columns
    for g, w in zip(got, want):
        where = (path, w[0], w[1])
        assert g[0] == w[0] and g[2] == w[2] and g[-1] == w[-1], (where, g[:3], w[:3])
        assert int(g[1]) == w[1] and int(g[6]) == w[6] and int(g[7]) == w[7], (where, g, w)
        for c in (3, 4, 5):
            assert float(g[c]) == w[c], (where, columns[c], g[c], w[c])
        for c in range(8, len(w) - 1):
            assert same_float(cell(g[c]), w[c]), (where, columns[c], g[c], w[c])


def main():
    rng = random.Random(20)
    with tempfile.TemporaryDirectory() as work:
        cfg = os.path.join(work, "quelda.cfg")
        with open(cfg, "w") as f:
            f.write(CFG)
        recordings = [(os.path.join(source_dir, "samples", "vowels.wav"), 3.5)]
        for i, args in enumerate([["--preset", "sample", "--fs", "22050", "--seed", "3"],
                                  ["--vowels", "i,a,u", "--f0", "90,210", "--duration", "0.6"]]):
            out = os.path.join(work, f"synth{i}.wav")
            subprocess.run([synth] + args + [out], check=True)
            recordings.append((out, 3.5 if i == 0 else 1.8))
        checked = 0
        for n, (speech, xmax) in enumerate(recordings):
            tiers = random_tiers(rng, xmax)
            grid = os.path.join(work, f"grid{n}.TextGrid")
            text = textgrid_text(tiers, xmax)
            with open(grid, "wb") as f:
                f.write(text.encode("utf-16") if n == 1 else text.encode("utf-8"))
            frames_file = os.path.join(work, f"frames{n}.csv")
            for fmt in ["csv", "tsv", "json"]:
                out = os.path.join(work, f"intervals{n}.{fmt}")
                subprocess.run([quelda, "--no-display", "--table", frames_file,
                                "--textgrid", grid, "--tier", "words", "--tier", "phones, fine",
                                "--tier", "bells", "--intervals", out, speech, cfg], check=True)
                frames = pd.read_csv(frames_file)
                check(out, tiers, frames)
                checked += 1
            # Without --tier: the interval tiers, in their order.
            out = os.path.join(work, f"default{n}.csv")
            subprocess.run([quelda, "--no-display", "--textgrid", grid, "--intervals", out,
                            speech, cfg], check=True)
            check(out, tiers[:2], pd.read_csv(frames_file))
            with open(out, "rb") as f:
                assert not f.read(3).startswith(b"\xef\xbb\xbf")
        print(f"intervals_in_python: {checked} tables of {len(recordings)} recordings agree")


main()
