"""peers_sptk.py LIST OUT_DIR: SPTK's pitch command (RAPT, -a 0; SWIPE', -a 1), 75-600 Hz,
10 ms frames, on every WAV of LIST; writes OUT_DIR/NAME.sptk_rapt.csv and .sptk_swipe.csv
(index, f0_hz; 0 when unvoiced)."""
import subprocess
import sys
import wave
from pathlib import Path

import numpy as np

PITCH = "/usr/libexec/sptk/bin/pitch"

list_file, out_dir = sys.argv[1], Path(sys.argv[2])
for path in Path(list_file).read_text().split():
    with wave.open(path) as w:
        fs = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32)
    name = Path(path).stem
    for algorithm, tag in ((0, "rapt"), (1, "swipe")):
        result = subprocess.run(
            [PITCH, "-a", str(algorithm), "-s", str(fs / 1000), "-p", str(fs // 100),
             "-L", "75", "-H", "600", "-o", "1"],
            input=x.tobytes(), capture_output=True, check=True)
        f0 = np.frombuffer(result.stdout, dtype=np.float32)
        with open(out_dir / f"{name}.sptk_{tag}.csv", "w") as f:
            f.write("index,f0_hz\n")
            for i, v in enumerate(f0):
                f.write(f"{i},{v:.3f}\n")
