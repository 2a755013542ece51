"""look.py OUT_DIR NAME START_S END_S PICTURE.png: one stretch of a recording of run.sh's
OUT_DIR as a picture, to see what a disagreement is: the spectrogram with the tracks'
F1-F3 and the formant reference, and below it every f0 method with the reference."""
import sys
import wave
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

out_dir, name = Path(sys.argv[1]), sys.argv[2]
start, end, picture = float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
results = out_dir / "results"
with wave.open(str(out_dir / "recordings" / f"{name}.wav")) as w:
    fs = w.getframerate()
    x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
# The frames the scores used (score.py writes them when asked: frames.csv).
frames = pd.read_csv(out_dir / "frames.csv")
frames = frames[(frames.file == name) & (frames.time_s >= start) & (frames.time_s <= end)]

fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7), sharex=True)
segment = x[int(start * fs):int(end * fs)]
top.specgram(segment, NFFT=int(0.025 * fs), Fs=fs, noverlap=int(0.02 * fs), xextent=(start, end),
             cmap="gray_r")
for k in (1, 2, 3):
    top.plot(frames.time_s, frames[f"ref.F{k}"], "o", color="tab:green", ms=4,
             label="reference (Burg and Snack agree)" if k == 1 else None)
    top.plot(frames.time_s, frames[f"tracks.F{k}"], ".", color="tab:red", ms=4,
             label="tracks" if k == 1 else None)
top.set_ylim(0, min(fs / 2, 5000))
top.set_ylabel("Hz")
top.legend(loc="upper right", fontsize=8)
styles = [("praat_pitch", "Praat ac", "^"), ("sptk_rapt", "SPTK RAPT", "v"),
          ("sptk_swipe", "SPTK SWIPE'", "s"), ("snack_pitch", "Snack ESPS", "x")]
for method, label, marker in styles:
    bottom.plot(frames.time_s, frames[f"{method}.f0"], marker, ms=4, label=label, alpha=0.6)
bottom.plot(frames.time_s, frames["ref.f0"], "o", color="tab:green", ms=7, mfc="none",
            label="reference")
bottom.plot(frames.time_s, frames["tracks.f0"], ".-", color="tab:red", label="tracks")
bottom.set_yscale("log")
bottom.set_ylabel("f0, Hz")
bottom.set_xlabel("s")
bottom.legend(loc="upper right", fontsize=8, ncol=3)
fig.suptitle(f"{name} {start:.2f}-{end:.2f} s")
fig.tight_layout()
fig.savefig(picture, dpi=80)
