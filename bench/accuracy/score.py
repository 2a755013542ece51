"""score.py CORPUS_DIR RESULTS_DIR OUT_DIR: scores every method's output against the truth.

Per condition and rate, pooled over the speakers' files, at each method's own frame times
(the truth, one row a millisecond, interpolated linearly to them; its voicing taken from the
nearest millisecond):
  f0 frame error  (voicing errors + gross errors, |f - f_true| > 20 % where both say voiced)
                  / all scored frames
  voicing error   voicing errors / all scored frames
  cents           mean of 1200 |log2(f / f_true)| over the frames both call voiced and
                  within 20 %
  F1, F2, F3      mean absolute error in Hz over the truly voiced frames where the method
                  gives F1-F3; "given" is the share of truly voiced frames where it does,
                  "given_unvoiced" the share of truly unvoiced frames (silence, voiceless
                  sounds, a reverberant tail) where it does.
Methods whose frames are numbered, not timed (SPTK, Snack), are placed at index x 10 ms plus
the offset, one for all files, that gives the least f0 frame error (formants: the least F1
error) on the clean files; the table says which offsets were found.
Writes OUT_DIR/accuracy.md (Markdown) and OUT_DIR/scores.csv."""
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from method_values import method_values  # noqa: E402

corpus_dir, results_dir, out_dir = (Path(a) for a in sys.argv[1:4])
corpus = pd.read_csv(corpus_dir / "corpus.csv")
truths = {}

CONDITIONS = ["clean", "white20", "white10", "white5", "pink10", "babble10", "reverb"]
F0_METHODS = [("tracks", "tracks"), ("quelda", "quelda per frame"), ("praat_pitch", "Praat ac"),
              ("sptk_rapt", "SPTK RAPT"), ("sptk_swipe", "SPTK SWIPE'"),
              ("snack_pitch", "Snack ESPS")]
FORMANT_METHODS = [("tracks", "tracks"), ("quelda", "quelda per frame"),
                   ("praat_burg5000", "Praat Burg 5000"), ("praat_burg5500", "Praat Burg 5500"),
                   ("snack_formant", "Snack")]
INDEXED = {"sptk_rapt", "sptk_swipe", "snack_pitch", "snack_formant"}


def truth(name):
    if name not in truths:
        truths[name] = pd.read_csv(corpus_dir / name)
    return truths[name]


def load(method, stem, fs):
    """time, f0 (NaN unvoiced), F1..F3 (NaN none) of one file, or None."""
    path = results_dir / f"{stem}.{method}.csv"
    if not path.exists():
        return None
    d = pd.read_csv(path)
    if method in INDEXED:
        d["time_s"] = d["index"] * 0.01
    return method_values(d, method, fs)


def frames(method, stem, truth_name, fs, offset):
    d = load(method, stem, fs)
    if d is None:
        return None
    t = truth(truth_name)
    times = d["time_s"].to_numpy() + offset
    keep = (times >= 0) & (times <= t["time_s"].iloc[-1])
    d = d[keep].copy()
    times = times[keep]
    idx = np.clip(np.rint(times * 1000).astype(int), 0, len(t) - 1)
    d["true_voiced"] = t["voiced"].to_numpy()[idx] == 1
    d["true_f0"] = np.interp(times, t["time_s"], t["f0_hz"])
    for k in range(3):
        d[f"true_F{k + 1}"] = np.interp(times, t["time_s"], t[f"f{k + 1}_hz"])
    return d


def f0_scores(d):
    n = len(d)
    said = d["f0"].notna().to_numpy()
    true = d["true_voiced"].to_numpy()
    voicing = said != true
    both = said & true
    ratio = d["f0"].to_numpy() / d["true_f0"].to_numpy()
    gross = both & (np.abs(ratio - 1) > 0.2)
    fine = both & ~gross
    cents = 1200 * np.abs(np.log2(ratio[fine])) if fine.any() else np.array([np.nan])
    return {"ffe": (voicing.sum() + gross.sum()) / n * 100, "ve": voicing.sum() / n * 100,
            "cents": float(np.mean(cents))}


def formant_scores(d):
    true = d["true_voiced"].to_numpy()
    any_given = d[["F1", "F2", "F3"]].notna().all(axis=1).to_numpy()
    given = true & any_given
    s = {"given": given.sum() / max(1, true.sum()) * 100,
         "given_unvoiced": (any_given & ~true).sum() / max(1, (~true).sum()) * 100}
    for k in range(1, 4):
        e = np.abs(d[f"F{k}"].to_numpy()[given] - d[f"true_F{k}"].to_numpy()[given])
        s[f"F{k}"] = float(np.mean(e)) if len(e) else np.nan
    return s


def pooled(method, rows, offset):
    parts = []
    for r in rows.itertuples():
        d = frames(method, Path(r.file).stem, r.truth, r.fs, offset)
        if d is not None:
            parts.append(d)
    return pd.concat(parts) if parts else None


offsets = {}
for method, _ in F0_METHODS + FORMANT_METHODS:
    if method not in INDEXED:
        offsets[method] = 0.0
        continue
    clean = corpus[corpus.condition == "clean"]
    best = None
    for offset in np.arange(-0.03, 0.0301, 0.0025):
        d = pooled(method, clean, offset)
        if d is None:
            break
        score = f0_scores(d)["ffe"] if "f0" in d else formant_scores(d)["F1"]
        if best is None or score < best[0]:
            best = (score, offset)
    offsets[method] = 0.0 if best is None else float(best[1])

records = []
for fs in sorted(corpus.fs.unique()):
    for condition in CONDITIONS:
        rows = corpus[(corpus.fs == fs) & (corpus.condition == condition)]
        for method, label in F0_METHODS:
            d = pooled(method, rows, offsets[method])
            if d is not None:
                records.append({"fs": fs, "condition": condition, "method": label, "kind": "f0",
                                **f0_scores(d)})
        for method, label in FORMANT_METHODS:
            d = pooled(method, rows, offsets[method])
            if d is not None and "F1" in d:
                records.append({"fs": fs, "condition": condition, "method": label,
                                "kind": "formants", **formant_scores(d)})
scores = pd.DataFrame(records)
scores.to_csv(out_dir / "scores.csv", index=False)


def table(kind, value, fmt, title, best_peer_rule=None):
    s = scores[scores.kind == kind]
    labels = [l for m, l in (F0_METHODS if kind == "f0" else FORMANT_METHODS)
              if l in set(s.method)]
    lines = [f"**{title}**", "", "| condition | fs | " + " | ".join(labels) + " |",
             "|---|---|" + "---|" * len(labels)]
    for fs in sorted(s.fs.unique()):
        for condition in CONDITIONS:
            row = s[(s.fs == fs) & (s.condition == condition)].set_index("method")
            if row.empty:
                continue
            peers = [l for l in labels if l not in ("tracks", "quelda per frame")]
            candidates = peers if best_peer_rule is None else best_peer_rule(row, peers)
            vals = {l: row.loc[l, value] for l in candidates if np.isfinite(row.loc[l, value])}
            best = min(vals, key=vals.get) if vals else None
            cells = []
            for l in labels:
                v = row.loc[l, value]
                text = fmt.format(v) if np.isfinite(v) else "–"
                cells.append(f"**{text}**" if l == best else text)
            lines.append(f"| {condition} | {fs // 1000} kHz | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def under_10(row, peers):
    f0 = scores[(scores.kind == "f0")]
    return [l for l in peers if row.loc[l, "ffe"] < 10] if "ffe" in row else peers


md = [table("f0", "ffe", "{:.1f}", "f0 frame error, % of frames (the best peer in bold)"),
      table("f0", "ve", "{:.1f}", "Voicing error, % of frames"),
      table("f0", "cents", "{:.1f}",
            "f0 fine error, mean cents over frames within 20 % (bold: the best peer whose "
            "frame error is under 10 %)", under_10)]
for k in (1, 2, 3):
    md.append(table("formants", f"F{k}", "{:.0f}", f"F{k} mean absolute error, Hz"))
md.append(table("formants", "given", "{:.0f}", "Formants given, % of truly voiced frames"))
md.append(table("formants", "given_unvoiced", "{:.0f}",
                "Formants given in truly unvoiced frames, % of them (lower is the sounder)",
                lambda row, peers: []))
found = ", ".join(f"{m} {offsets[m] * 1000:+.1f} ms" for m in sorted(INDEXED))
md.append(f"Offsets of the numbered frames, found on the clean files: {found}.\n")
(out_dir / "accuracy.md").write_text("\n".join(md))
print("\n".join(md))
