"""The f0 and F1-F3 of one method's output table, as the scores read them (both benchmarks)."""
import numpy as np
import pandas as pd


def method_values(d, method, fs):
    """time_s, f0 (NaN unvoiced), F1..F3 (NaN none) of a method's table d, whose time_s is set.

    quelda's per-frame formants are the first three entries above 90 Hz of an analysed frame;
    every other method's are its F1-F3 columns, 0 Hz meaning none."""
    out = pd.DataFrame({"time_s": d["time_s"].astype(float)})
    if "f0_hz" in d:
        f0 = d["f0_hz"].astype(float)
        out["f0"] = f0.where(f0 > 0)
    if method == "quelda":
        entries = d[[c for c in d.columns if c.startswith("f") and c.endswith("_hz")
                     and c != "f0_hz"]].to_numpy(dtype=float)
        picked = np.full((len(d), 3), np.nan)
        for i, row in enumerate(entries):
            v = np.sort(row[np.isfinite(row) & (row > 90) & (row < fs / 2 - 1)])[:3]
            if len(v) == 3 and d["analysed"].iloc[i] == 1:
                picked[i] = v
        for k in range(3):
            out[f"F{k + 1}"] = picked[:, k]
    elif "f1_hz" in d:
        for k in range(3):
            v = d[f"f{k + 1}_hz"].astype(float)
            out[f"F{k + 1}"] = v.where(v > 0)
    return out
