"""score.py LIST RESULTS_DIR OUT_DIR: scores every method on real speech against the peers'
consensus (consensus.py).

Every method's frames are put on the tracks' frame times of each file (quelda's frame
centres): a frame takes the voicing of the method's nearest frame within 6 ms and, where the
two frames around it are voiced, the value interpolated between them (else the nearest's).
SPTK's and Snack's frames are numbered, not timed: each is placed at index x 10 ms plus the
offset the accuracy benchmark finds for it on its clean files.

References, per frame:
  f0        the four f0 peers (Praat ac, SPTK RAPT and SWIPE', Snack ESPS): voiced where at
            least three call the frame voiced within 5 % of their median (the reference is
            the median of those within), unvoiced where at least three call it unvoiced,
            left out elsewhere. Leaving one peer out: the other three, all three agreeing.
  formants  F1, F2, F3 each where Praat's Burg and Snack agree within 10 % (the reference
            is their mean), in the frames whose f0 reference is voiced. Burg's ceiling,
            5000 or 5500 Hz, is chosen per file: the one that agrees with Snack in more
            formant values. Leaving one out: the other alone.
Scores, pooled over the files of a rate:
  f0 frame error  (voicing errors + gross errors, more than 20 % off where both say voiced)
                  / frames with a reference
  voicing error   voicing errors / frames with a reference (misses and false alarms)
  cents           mean of 1200 |log2(f / f_ref)| over the frames both call voiced, within 20 %
  F1, F2, F3      mean absolute error in Hz over the frames with that formant's reference
                  where the method gives it; "given" is the share of such frames where it does.
Writes OUT_DIR/consensus.md, OUT_DIR/scores.csv (every figure, pooled and per file) and
OUT_DIR/disagreements.csv (the runs of frames where the tracks differ from the full
consensus: in voicing, f0 more than 20 % off, a formant more than 20 % off) and
OUT_DIR/frames.csv (every method and reference on the common frames, for look.py)."""
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "accuracy"))
from method_values import method_values  # noqa: E402
from consensus import LEFT_OUT, UNVOICED, VOICED, f0_reference, formant_reference  # noqa: E402

list_file, results_dir, out_dir = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
files = [Path(p) for p in list_file.read_text().split()]

F0_PEERS = [("praat_pitch", "Praat ac"), ("sptk_rapt", "SPTK RAPT"),
            ("sptk_swipe", "SPTK SWIPE'"), ("snack_pitch", "Snack ESPS")]
F0_METHODS = [("tracks", "tracks"), ("quelda", "quelda per frame")] + F0_PEERS
FORMANT_METHODS = [("tracks", "tracks"), ("quelda", "quelda per frame"),
                   ("praat_burg5000", "Praat Burg 5000"), ("praat_burg5500", "Praat Burg 5500"),
                   ("snack_formant", "Snack")]
# index x 10 ms + offset: the offsets bench/accuracy/score.py finds on its clean files.
OFFSETS = {"sptk_rapt": 0.005, "sptk_swipe": -0.005, "snack_pitch": 0.005,
           "snack_formant": 0.025}
NEAREST = 0.006


def load(method, stem):
    """time, f0 (NaN unvoiced), F1..F3 (NaN none) of one file's output."""
    d = pd.read_csv(results_dir / f"{stem}.{method}.csv")
    if method in OFFSETS:
        d["time_s"] = d["index"] * 0.01 + OFFSETS[method]
    return method_values(d, method, int(stem.rsplit("_", 1)[1]))


def on_grid(times, values, grid):
    """values (NaN none) at the frames `times`, put on `grid`: NaN where the nearest frame is
    more than NEAREST away or has none; interpolated where both frames around have one."""
    j = np.clip(np.searchsorted(times, grid), 1, len(times) - 1)
    left, right = times[j - 1], times[j]
    nearest = np.where(grid - left <= right - grid, j - 1, j)
    out = values[nearest].copy()
    out[np.abs(times[nearest] - grid) > NEAREST] = np.nan
    both = np.isfinite(values[j - 1]) & np.isfinite(values[j]) & np.isfinite(out)
    w = np.clip((grid - left) / (right - left), 0, 1)
    out[both] = ((1 - w) * values[j - 1] + w * values[j])[both]
    return out


def file_frames(path):
    """One row per frame of the tracks: every method's f0 and F1..F3 on the tracks' times."""
    stem = path.stem
    grid = load("tracks", stem)["time_s"].to_numpy()
    frame = pd.DataFrame({"file": stem, "fs": int(stem.rsplit("_", 1)[1]), "time_s": grid})
    present = np.ones(len(grid), bool)
    for method, _ in F0_METHODS + FORMANT_METHODS:
        d = load(method, stem)
        t = d["time_s"].to_numpy()
        inside = (grid >= t[0] - NEAREST) & (grid <= t[-1] + NEAREST)
        if method in dict(F0_PEERS):
            present &= inside
        for column in ("f0", "F1", "F2", "F3"):
            if column in d and f"{method}.{column}" not in frame:
                frame[f"{method}.{column}"] = on_grid(t, d[column].to_numpy(), grid)
    return frame[present].reset_index(drop=True)


frames = pd.concat([file_frames(p) for p in files], ignore_index=True)

# The references.
peer_f0 = frames[[f"{m}.f0" for m, _ in F0_PEERS]].to_numpy()
state, ref = f0_reference(peer_f0)
frames["ref.state"], frames["ref.f0"] = state, ref
for i, (method, _) in enumerate(F0_PEERS):
    others = np.delete(peer_f0, i, axis=1)
    s, r = f0_reference(others, agree=3)
    frames[f"ref-{method}.state"], frames[f"ref-{method}.f0"] = s, r

# SPTK's RAPT and Snack's ESPS pitch are the same algorithm (get_f0's): for either of them
# the two others must agree, so that its twin does not vote for it.
s, r = f0_reference(peer_f0[:, [0, 2]], agree=2)
frames["ref-rapt_family.state"], frames["ref-rapt_family.f0"] = s, r

ceilings = {}
for stem, d in frames.groupby("file"):
    agree = {}
    for ceiling in ("praat_burg5000", "praat_burg5500"):
        agree[ceiling] = sum(
            int(np.isfinite(formant_reference(d[f"{ceiling}.F{k}"], d[f"snack_formant.F{k}"])
                            [d["ref.state"].to_numpy() == VOICED]).sum()) for k in (1, 2, 3))
    ceilings[stem] = max(agree, key=lambda c: (agree[c], c))
voiced_ref = frames["ref.state"].to_numpy() == VOICED
for k in (1, 2, 3):
    burg = np.where(frames["file"].map(ceilings) == "praat_burg5000",
                    frames[f"praat_burg5000.F{k}"], frames[f"praat_burg5500.F{k}"])
    frames[f"praat_burg.F{k}"] = burg
    snack = frames[f"snack_formant.F{k}"].to_numpy()
    frames[f"ref.F{k}"] = np.where(voiced_ref, formant_reference(burg, snack), np.nan)
    frames[f"ref-snack_formant.F{k}"] = np.where(voiced_ref, burg, np.nan)
    frames[f"ref-praat_burg.F{k}"] = np.where(voiced_ref, snack, np.nan)


def f0_scores(d, method, reference):
    st = d[f"{reference}.state"].to_numpy()
    keep = st != LEFT_OUT
    n = int(keep.sum())
    f0 = d[f"{method}.f0"].to_numpy()[keep]
    rf = d[f"{reference}.f0"].to_numpy()[keep]
    said, true = np.isfinite(f0), st[keep] == VOICED
    both = said & true
    ratio = np.where(both, f0 / np.where(both, rf, 1), np.nan)
    gross = both & (np.abs(ratio - 1) > 0.2)
    fine = both & ~gross
    misses, alarms = int((true & ~said).sum()), int((said & ~true).sum())
    cents = 1200 * np.abs(np.log2(ratio[fine]))
    return {"frames": n, "voiced_frames": int(true.sum()),
            "ffe": (misses + alarms + gross.sum()) / max(1, n) * 100,
            "ve": (misses + alarms) / max(1, n) * 100,
            "misses": misses / max(1, n) * 100, "false_alarms": alarms / max(1, n) * 100,
            "gross": gross.sum() / max(1, n) * 100,
            "cents": float(np.mean(cents)) if len(cents) else np.nan}


def formant_scores(d, method, reference):
    s = {}
    given_all, n_all = 0, 0
    for k in (1, 2, 3):
        rf = d[f"{reference}.F{k}"].to_numpy()
        v = d[f"{method}.F{k}"].to_numpy()
        has = np.isfinite(rf)
        given = has & np.isfinite(v)
        s[f"F{k}"] = float(np.mean(np.abs(v[given] - rf[given]))) if given.any() else np.nan
        s[f"F{k}_frames"] = int(has.sum())
        given_all += int(given.sum())
        n_all += int(has.sum())
    s["given"] = given_all / max(1, n_all) * 100
    return s


F0_REFERENCES = [("ref", "the four peers, 3 agree", None)] + [
    (f"ref-{m}", f"without {label}, all 3 agree", (label,)) for m, label in F0_PEERS] + [
    ("ref-rapt_family", "Praat ac and SWIPE' agree", ("SPTK RAPT", "Snack ESPS"))]
FORMANT_REFERENCES = [("ref", "Praat Burg and Snack agree", None),
                      ("ref-snack_formant", "Praat Burg alone", ("Snack",)),
                      ("ref-praat_burg", "Snack alone",
                       ("Praat Burg", "Praat Burg 5000", "Praat Burg 5500"))]
FORMANT_COLUMNS = FORMANT_METHODS[:2] + [("praat_burg", "Praat Burg")] + FORMANT_METHODS[2:]
OURS = ("tracks", "quelda per frame")

records = []
groups = [("all", fs, frames[frames.fs == fs]) for fs in sorted(frames.fs.unique())]
groups += [(stem, int(d.fs.iloc[0]), d) for stem, d in frames.groupby("file")]
for voice, fs, d in groups:
    # Against the full consensus every method is scored (a peer is one of its votes); against
    # one left out, ours and the peers left out.
    for reference, reference_label, left_out in F0_REFERENCES:
        for method, label in F0_METHODS:
            if label in OURS or left_out is None or label in left_out:
                records.append({"voice": voice, "fs": fs, "reference": reference_label,
                                "method": label, "kind": "f0",
                                **f0_scores(d, method, reference)})
    # The formant peers agree with their consensus by construction: only ours are scored
    # against it.
    for reference, reference_label, left_out in FORMANT_REFERENCES:
        for method, label in FORMANT_COLUMNS:
            if label in OURS or (left_out is not None and label in left_out):
                records.append({"voice": voice, "fs": fs, "reference": reference_label,
                                "method": label, "kind": "formants",
                                **formant_scores(d, method, reference)})
scores = pd.DataFrame(records)
scores.to_csv(out_dir / "scores.csv", index=False)


def table(kind, value, fmt, title, methods, references):
    s = scores[(scores.kind == kind) & (scores.voice == "all")]
    labels = [label for _, label in methods]
    lines = [f"**{title}**", "",
             "| reference | fs | frames | " + " | ".join(labels) + " |",
             "|---|---|---|" + "---|" * len(labels)]
    for _, reference_label, _ in references:
        for fs in sorted(s.fs.unique()):
            row = s[(s.fs == fs) & (s.reference == reference_label)].set_index("method")
            peers = [l for l in labels if l not in ("tracks", "quelda per frame")
                     and l in row.index]
            vals = {l: row.loc[l, value] for l in peers if np.isfinite(row.loc[l, value])}
            best = min(vals, key=vals.get) if vals else None
            cells = []
            for l in labels:
                if l not in row.index or not np.isfinite(row.loc[l, value]):
                    cells.append("–")
                    continue
                text = fmt.format(row.loc[l, value])
                cells.append(f"**{text}**" if l == best else text)
            if kind == "f0":
                n = int(row["frames"].iloc[0])
                count = f"{n} ({int(row['voiced_frames'].iloc[0])} voiced)"
            else:
                count = "/".join(str(int(row[f"F{k}_frames"].iloc[0])) for k in (1, 2, 3))
            lines.append(f"| {reference_label} | {fs // 1000} kHz | {count} | "
                         + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def formant_table():
    """F1, F2 and F3 in one table: "F1 / F2 / F3" a cell."""
    s = scores[(scores.kind == "formants") & (scores.voice == "all")]
    labels = [label for _, label in FORMANT_COLUMNS]
    lines = ["**F1 / F2 / F3 mean absolute error, Hz, and the share given, %**", "",
             "| reference | fs | values | " + " | ".join(labels) + " |",
             "|---|---|---|" + "---|" * len(labels)]
    for _, reference_label, _ in FORMANT_REFERENCES:
        for fs in sorted(s.fs.unique()):
            row = s[(s.fs == fs) & (s.reference == reference_label)].set_index("method")
            cells = []
            for l in labels:
                if l not in row.index:
                    cells.append("–")
                    continue
                r = row.loc[l]
                cells.append(f"{r.F1:.0f} / {r.F2:.0f} / {r.F3:.0f}, {r.given:.0f} %")
            count = "/".join(str(int(row[f"F{k}_frames"].iloc[0])) for k in (1, 2, 3))
            lines.append(f"| {reference_label} | {fs // 1000} kHz | {count} | "
                         + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def per_voice():
    """The tracks per file against the full consensus, and beside Praat against the others."""
    s = scores[(scores.voice != "all")]
    lines = ["**Per file: the tracks against the four peers' consensus (frame error = misses + "
             "false voicing + gross), beside Praat ac against the other three, and F1–F3 "
             "against Burg and Snack agreeing**", "",
             "| file | median f0, Hz | tracks: frame error | misses | false | gross | "
             "without Praat: tracks | Praat ac | tracks F1 / F2 / F3, Hz | Burg ceiling |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for stem in sorted(s.voice.unique()):
        v = s[s.voice == stem]
        f0 = v[v.kind == "f0"].set_index(["reference", "method"])
        full = f0.loc[("the four peers, 3 agree", "tracks")]
        loo_tracks = f0.loc[("without Praat ac, all 3 agree", "tracks"), "ffe"]
        loo_praat = f0.loc[("without Praat ac, all 3 agree", "Praat ac"), "ffe"]
        f = v[(v.kind == "formants") & (v.reference == "Praat Burg and Snack agree")]
        f = f.set_index("method").loc["tracks"]
        median = np.nanmedian(frames.loc[frames.file == stem, "ref.f0"])
        lines.append(f"| {stem} | {median:.0f} | {full.ffe:.1f} | {full.misses:.1f} | "
                     f"{full.false_alarms:.1f} | {full.gross:.1f} | {loo_tracks:.1f} | "
                     f"{loo_praat:.1f} | {f.F1:.0f} / {f.F2:.0f} / {f.F3:.0f} | "
                     f"{ceilings[stem][-4:]} |")
    return "\n".join(lines) + "\n"


md = [table("f0", "ffe", "{:.1f}", "f0 frame error, % of the frames with a reference (the "
            "best peer in bold)", F0_METHODS, F0_REFERENCES),
      table("f0", "ve", "{:.1f}", "Voicing error, % of the frames with a reference",
            F0_METHODS, F0_REFERENCES),
      table("f0", "cents", "{:.1f}", "f0 fine error, mean cents over the frames within 20 %",
            F0_METHODS, F0_REFERENCES)]
for k in (1, 2, 3):
    md.append(table("formants", f"F{k}", "{:.0f}", f"F{k} mean absolute error, Hz (frames: "
                    "F1/F2/F3 with a reference)", FORMANT_COLUMNS, FORMANT_REFERENCES))
md.append(table("formants", "given", "{:.0f}", "Formants given, % of the F1–F3 values with "
                "a reference", FORMANT_COLUMNS, FORMANT_REFERENCES))
md.append(formant_table())
md.append(per_voice())
states = frames["ref.state"].value_counts()
md.append(f"Frames: {len(frames)}; the four peers' consensus voiced in {states.get(VOICED, 0)}, "
          f"unvoiced in {states.get(UNVOICED, 0)}, left out in {states.get(LEFT_OUT, 0)}. "
          "Praat Burg is the per-file ceiling that agrees with Snack more often.\n")
(out_dir / "consensus.md").write_text("\n".join(md))

# The runs of frames where the tracks differ from the full consensus.
runs = []
for stem, d in frames.groupby("file"):
    st = d["ref.state"].to_numpy()
    rf = d["ref.f0"].to_numpy()
    tf = d["tracks.f0"].to_numpy()
    t = d["time_s"].to_numpy()
    kind = np.full(len(d), "", dtype=object)
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = tf / rf
    kind[(st == VOICED) & ~np.isfinite(tf)] = "missed voicing"
    kind[(st == UNVOICED) & np.isfinite(tf)] = "voiced where peers say unvoiced"
    off = (st == VOICED) & np.isfinite(tf) & (np.abs(ratio - 1) > 0.2)
    for lo, hi, name in ((1.8, 2.2, "f0 doubled"), (0.45, 0.55, "f0 halved"),
                         (1.4, 1.6, "f0 3/2"), (0.62, 0.72, "f0 2/3")):
        kind[off & (ratio >= lo) & (ratio <= hi)] = name
    kind[off & (kind == "")] = "f0 other gross"
    for k in (1, 2, 3):
        rk = d[f"ref.F{k}"].to_numpy()
        tk = d[f"tracks.F{k}"].to_numpy()
        with np.errstate(invalid="ignore"):
            bad = np.isfinite(rk) & np.isfinite(tk) & (np.abs(tk / rk - 1) > 0.2)
        kind[bad & (kind == "")] = f"F{k} off"
    edges = np.flatnonzero(np.diff((st == VOICED).astype(int)) != 0)
    i = 0
    while i < len(d):
        if kind[i] == "":
            i += 1
            continue
        j = i
        while j + 1 < len(d) and kind[j + 1] == kind[i]:
            j += 1
        near_edge = len(edges) and np.min(np.abs(np.r_[edges - i, edges - j])) <= 2
        sel = slice(i, j + 1)
        runs.append({"file": stem, "start_s": f"{t[i]:.3f}", "end_s": f"{t[j]:.3f}",
                     "frames": j - i + 1, "kind": kind[i], "at_voicing_edge": bool(near_edge),
                     "tracks_f0": np.nanmedian(tf[sel]) if np.isfinite(tf[sel]).any() else "",
                     "ref_f0": np.nanmedian(rf[sel]) if np.isfinite(rf[sel]).any() else "",
                     **{f"tracks_F{k}": np.nanmedian(d[f"tracks.F{k}"].to_numpy()[sel])
                        if np.isfinite(d[f"tracks.F{k}"].to_numpy()[sel]).any() else ""
                        for k in (1, 2, 3)},
                     **{f"ref_F{k}": np.nanmedian(d[f"ref.F{k}"].to_numpy()[sel])
                        if np.isfinite(d[f"ref.F{k}"].to_numpy()[sel]).any() else ""
                        for k in (1, 2, 3)}})
        i = j + 1
pd.DataFrame(runs).to_csv(out_dir / "disagreements.csv", index=False, float_format="%.1f")
frames.to_csv(out_dir / "frames.csv", index=False, float_format="%.6g")
print("\n".join(md))
