"""The Python module beside the program: the same numbers, the same report, the same pages,
the condition file's rules, the errors, threads and the locale."""

import csv
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quelda
from conftest import SAMPLES, program_run


def samples_of(path):
    return np.fromfile(path, dtype="<i2")


def record_lines(r):
    """The report's record lines, made from the arrays with the report's own formats."""
    lines = []
    for i in range(len(r)):
        first = "%4d  %5d  %3d  %6.3f  %6.3f " % (
            r.frame[i], r.amplitude[i], r.pitch_hz[i], r.c_max[i], r.k1[i])
        second = "       %4.1f                      " % r.amplitude_db[i]
        for j in range(r.formant_hz.shape[1]):
            first += "%5.0f " % r.formant_hz[i, j]
            second += "%5.0f " % r.bandwidth_hz[i, j]
        lines += [first, second]
    return lines


def report_records(report):
    lines = report.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("       (dB)")) + 1
    return [line for line in lines[start:] if line]


def assert_equals_table(r, path):
    """Every array of r equals, value for value, the program's CSV table at path."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    head, rows = rows[0], rows[1:]
    assert head == r.table_columns
    assert len(rows) == len(r)
    column = {name: [row[i] for row in rows] for i, name in enumerate(head)}

    def flags(values, analysed):
        # Empty where not analysed; the array says False there.
        assert all((v == "") == (not a) for v, a in zip(values, analysed))
        return [v == "1" for v in values]

    assert [int(v) for v in column["frame"]] == r.frame.tolist()
    assert [float(v) for v in column["time_s"]] == r.time_s.tolist()
    assert [int(v) for v in column["amplitude"]] == r.amplitude.tolist()
    assert [int(v) for v in column["pitch_hz"]] == r.pitch_hz.tolist()
    assert [v == "1" for v in column["analysed"]] == r.analysed.tolist()
    assert flags(column["voiced"], r.analysed) == r.voiced.tolist()
    assert flags(column["converged"], r.analysed) == r.converged.tolist()
    f0 = np.array([float(v) if v else np.nan for v in column["f0_hz"]])
    assert np.array_equal(f0, r.f0_hz, equal_nan=True)
    floats = {"amplitude_db": r.amplitude_db, "c_max": r.c_max, "k1": r.k1}
    for i in range(r.formant_hz.shape[1]):
        floats[f"f{i + 1}_hz"] = r.formant_hz[:, i]
        floats[f"b{i + 1}_hz"] = r.bandwidth_hz[:, i]
    for name, values in floats.items():
        table = np.array([np.float32(v) for v in column[name]], dtype=np.float32)
        assert np.array_equal(table.view(np.uint32), values.view(np.uint32)), name


def without_speech_name(report):
    return [line for line in report.split("\n") if not line.startswith("Speech File: ")]


# ---------------------------------------------------------------------------------------
# The same numbers and the same report as the program


def test_golden_cases_give_the_programs_report_and_table(golden_inputs):
    for case in golden_inputs:
        ran = program_run(case, "speech.dat", "c.cfg", "--table", "out.csv")
        assert ran.status == 0, case.name
        cwd = os.getcwd()
        os.chdir(case)
        try:
            c = quelda.Conditions.read("c.cfg")
            from_path = quelda.analyse("speech.dat", c)
        finally:
            os.chdir(cwd)
        assert from_path.report("out.txt") == ran.report, case.name
        assert record_lines(from_path) == report_records(ran.report), case.name
        assert_equals_table(from_path, case / "out.csv")
        from_array = quelda.analyse(samples_of(case / "speech.dat"), c, sample_rate=c.sample_freq)
        report = from_array.report()
        assert "\nSpeech File: (array) \nResult File: (none) \n" in report
        assert without_speech_name(report) == without_speech_name(from_path.report())
        assert len(from_path.warnings) == ran.stdout.count("*** NOT CONVERGED ***")


def test_arrays_hold_what_the_frames_are():
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    r = quelda.analyse(SAMPLES / "vowels.raw", c)
    n = len(r)
    assert n == 350
    kinds = {
        "frame": np.int64, "time_s": np.float64, "amplitude": np.int32,
        "amplitude_db": np.float32, "c_max": np.float32, "k1": np.float32,
        "analysed": np.bool_, "voiced": np.bool_, "converged": np.bool_,
        "pitch_hz": np.int32, "f0_hz": np.float64,
    }
    for name, kind in kinds.items():
        a = getattr(r, name)
        assert a.dtype == kind and a.shape == (n,), name
        assert not a.flags.writeable, name
    assert r.formant_hz.dtype == np.float32 and r.formant_hz.shape == (n, 5)
    assert r.bandwidth_hz.shape == (n, 5)
    assert list(r.frame) == list(range(1, n + 1))
    # Not analysed: pitch 0, no voice; analysed and unvoiced: min_pitch; f0 only when voiced.
    assert r.analysed.any() and (~r.analysed).any() and r.voiced.any()
    assert (r.pitch_hz[~r.analysed] == 0).all()
    assert not r.voiced[~r.analysed].any() and not r.converged[~r.analysed].any()
    unvoiced = r.analysed & ~r.voiced
    assert (r.pitch_hz[unvoiced] == c.min_pitch).all()
    assert np.isnan(r.f0_hz[~r.voiced]).all()
    assert (r.f0_hz[r.voiced] == r.pitch_hz[r.voiced]).all()
    # The centre of the analysis window: r = 1 frame ahead, less half of 256 samples.
    assert r.read_ahead == 1
    assert r.time_s[0] == ((1 + 1) * 100 - 128) / 10000
    assert r.time_s[9] == ((10 + 1) * 100 - 128) / 10000


def test_to_pandas_is_the_programs_table_as_pandas_reads_it(tmp_path):
    pd = pytest.importorskip("pandas")
    ran = program_run(tmp_path, str(SAMPLES / "vowels.raw"), str(SAMPLES / "quelda.cfg"),
                      "--table", "t.csv")
    assert ran.status == 0
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    r = quelda.analyse(SAMPLES / "vowels.raw", c)
    table = r.to_pandas()
    assert isinstance(table, pd.DataFrame)
    from_file = pd.read_csv(tmp_path / "t.csv")
    assert list(table.columns) == list(from_file.columns) == r.table_columns
    # Seven formant pairs at every order: order 10 leaves the last two empty.
    assert table.columns[-2:].tolist() == ["f7_hz", "b7_hz"]
    assert table["f6_hz"].isna().all() and from_file["f6_hz"].isna().all()
    for name in table.columns:
        ours = table[name].astype("float64").to_numpy(na_value=np.nan)
        theirs = from_file[name].astype("float64").to_numpy()
        if name in ("amplitude_db", "c_max", "k1") or name[0] in "fb" and name != "frame":
            theirs = theirs.astype(np.float32).astype(np.float64)
        assert np.array_equal(ours, theirs, equal_nan=True), name
    assert table["voiced"].isna().tolist() == (~r.analysed).tolist()
    assert table["f0_hz"].mean() == from_file["f0_hz"].mean()


def test_pages_are_the_programs_png_pages(tmp_path):
    shutil.copy(SAMPLES / "vowels.raw", tmp_path / "vowels.raw")
    shutil.copy(SAMPLES / "quelda.cfg", tmp_path / "quelda.cfg")
    ran = subprocess.run(
        [os.environ["QUELDA_BINARY"], "--pages", "pages", "vowels.raw", "quelda.cfg"],
        cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, check=True)
    assert ran.returncode == 0
    c = quelda.Conditions.read(tmp_path / "quelda.cfg")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        r = quelda.analyse("vowels.raw", c)
    finally:
        os.chdir(cwd)
    files = sorted((tmp_path / "pages").iterdir())
    pages = r.pages()
    assert len(pages) == len(files) == 2
    assert r._repr_png_() == files[0].read_bytes()
    assert [r.page_png(g) for g in range(2)] == [f.read_bytes() for f in files]
    for index, message in [(2, "no page of index 2: the run has 2 pages \\(index 0 to 1\\)"),
                           (-1, "no page of index -1: the run has 2 pages")]:
        with pytest.raises(IndexError, match="^quelda.Result.page_png: " + message):
            r.page_png(index)
    page = pages[0]
    assert page.shape == (480, 640, 3) and page.dtype == np.uint8
    colours = {tuple(p) for p in page.reshape(-1, 3)}
    assert colours == {(0, 0, 0), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)}


# ---------------------------------------------------------------------------------------
# Conditions: the condition file's rules


def cfg_text(fs, lo, hi, frame, window, *rest):
    names = ["Pixels/Frame", "Voiced Thres", "Ampl. Thres", "LPC Order"]
    text = f"Sample Freq = {fs}\nMin. Pitch = {lo}\nMax. Pitch = {hi}\n"
    text += f"Frame Length = {frame}\nWindowLength = {window}\n"
    for name, value in zip(names, rest):
        text += f"{name} = {value}\n"
    return text


KEYWORDS = ["pixels_per_frame", "voiced_threshold", "amplitude_threshold", "lpc_order"]


@pytest.mark.parametrize("values", [
    (10000, 80, 400, 10, 25.6),
    (10000, 80, 400, 64, 128, 10, 1.5, 32767, 14),
    (10000, 80, 400, 1, 8, 1, 0, 0, 0),
    (11025, 90, 300, 10, 20, 3, 0.7, 50, 9),
    (11025, 90, 300, 20.0, 20.5),
    (6400, 80, 500, 10, 30, 1, 0.5),
    (32000, 80, 500, 0.3125, 40, 10, 0.8, 0, 14),
    (16000, 120, 480, 12.3456789, 33.3333333, 2, 0.1 + 0.2),
])
def test_keywords_give_the_values_of_the_same_numbers_in_a_file(tmp_path, values):
    path = tmp_path / "c.cfg"
    path.write_text(cfg_text(*values))
    from_file = quelda.Conditions.read(path)
    from_keywords = quelda.Conditions(*values[:5], **dict(zip(KEYWORDS, values[5:])))
    assert from_keywords == from_file
    for name in ["sample_freq", "min_pitch", "max_pitch", "frame_length", "window_length",
                 "pixels_per_frame", "voiced_threshold", "amplitude_threshold", "lpc_order"]:
        assert getattr(from_keywords, name) == getattr(from_file, name), name


def test_lengths_in_samples_round_as_the_file_does():
    def lengths(fs, frame, window):
        c = quelda.Conditions(fs, 80, 400, frame, window)
        return c.frame_length, c.window_length

    assert lengths(10000, 10, 25.6) == (100, 256)
    assert lengths(11025, 10, 20) == (110, 221)  # 220.5 rounds up
    assert lengths(10000, 1, 8) == (10, 80)
    c = quelda.Conditions(10000, 80, 400, 10, 25.6)
    assert (c.pixels_per_frame, c.amplitude_threshold, c.lpc_order) == (2, 0, 10)
    assert c.voiced_threshold == float(np.float32(0.8))
    with pytest.raises(AttributeError):
        c.lpc_order = 12


CONDITION_ERRORS = [
    (1, dict(sample_freq=6399)), (1, dict(sample_freq=32001)), (1, dict(sample_freq=70000)),
    (1, dict(sample_freq=10**30)),
    (2, dict(min_pitch=79)), (2, dict(min_pitch=501)),
    (3, dict(max_pitch=80)), (3, dict(max_pitch=501)),
    (4, dict(frame_ms=0.95)), (4, dict(frame_ms=64.1)), (4, dict(frame_ms=float("nan"))),
    (5, dict(window_ms=7.95)), (5, dict(window_ms=128.05)), (5, dict(window_ms=float("inf"))),
    (6, dict(pixels_per_frame=0)), (6, dict(pixels_per_frame=11)),
    (7, dict(voiced_threshold=1.51)), (7, dict(voiced_threshold=-0.1)),
    (8, dict(amplitude_threshold=-1)), (8, dict(amplitude_threshold=-(10**30))),
    (9, dict(lpc_order=15)), (9, dict(lpc_order=-1)),
]


@pytest.mark.parametrize("number,change", CONDITION_ERRORS)
def test_every_condition_error_has_its_number(number, change):
    values = dict(sample_freq=10000, min_pitch=80, max_pitch=400, frame_ms=10, window_ms=25.6)
    values.update(change)
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions(**values)
    assert raised.value.number == number
    assert str(raised.value) == f"** Illegal file data #{number} **"
    assert isinstance(raised.value, ValueError)


def test_condition_files_that_are_not_one_bad_value(tmp_path):
    short = tmp_path / "short.cfg"
    short.write_text("/ four values\nfs=10000\nlo=80\nhi=400\nframe=10\n")
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions.read(short)
    assert str(raised.value) == "** Not enough data in file **" and raised.value.number is None
    missing = tmp_path / "missing.cfg"
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions.read(str(missing))
    assert str(raised.value) == f"** Error to open configuration file:{missing} **"
    assert raised.value.number is None
    bad = tmp_path / "bad.cfg"
    bad.write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 15))
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions.read(bad)
    assert raised.value.number == 9


SAMPLE_CFG = cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 100, 10)


@pytest.mark.parametrize("text,number", [
    (SAMPLE_CFG.replace("= 400", "= 600"), 3),
    ("# male speech\n" + SAMPLE_CFG, 1),
    ("\n".join(SAMPLE_CFG.split("\n")[:4]) + "\n", None),
    (None, None),
])
def test_condition_errors_carry_the_programs_explanation(tmp_path, monkeypatch, text, number):
    if text is not None:
        (tmp_path / "quelda.cfg").write_text(text)
    shutil.copy(SAMPLES / "vowels.raw", tmp_path / "s.raw")
    ran = program_run(tmp_path, "s.raw", "quelda.cfg")
    assert ran.status == 1 and ran.stderr.startswith("quelda: quelda.cfg ")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions.read("quelda.cfg")
    assert str(raised.value) == ran.stdout and raised.value.number == number
    assert "quelda: " + raised.value.explanation + "\n" == ran.stderr


def test_condition_arguments_out_of_range_are_explained():
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions(10000, 80, 600, 10, 25.6)
    assert raised.value.explanation == (
        "quelda.Conditions line 3: Max. Pitch = 600 is out of range (above Min. Pitch, at most "
        "500 Hz)")


def test_nist_sphere_is_decoded_and_shorten_refused(tmp_path):
    x = samples_of(SAMPLES / "vowels.raw")
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")

    def sphere(name, coding):
        header = (f"NIST_1A\n   1024\nsample_count -i {len(x)}\nsample_n_bytes -i 2\n"
                  f"channel_count -i 1\nsample_byte_format -s2 01\nsample_rate -i 10000\n"
                  f"sample_coding -s{len(coding)} {coding}\nend_head\n").encode()
        (tmp_path / name).write_bytes(header.ljust(1024, b" ") + x.astype("<i2").tobytes())
        return tmp_path / name

    assert record_lines(quelda.analyse(sphere("s.wav", "pcm"), c)) == record_lines(
        quelda.analyse(SAMPLES / "vowels.raw", c))
    shorten = sphere("t.sph", "pcm,embedded-shorten-v2.00")
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(shorten, c)
    assert "shorten-compressed" in str(raised.value) and raised.value.explanation is None


def test_vvv_at_or_below_zero_is_explained(tmp_path):
    periodic_sine(6400).tofile(tmp_path / "sine.dat")
    (tmp_path / "c.cfg").write_text(SAMPLE_CFG)
    ran = program_run(tmp_path, "sine.dat", "c.cfg")
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(tmp_path / "sine.dat", quelda.Conditions.read(tmp_path / "c.cfg"))
    assert str(raised.value) == ran.stdout == "** Error!  vvv <= 0.0 **"
    assert ran.stderr == "quelda: " + raised.value.explanation + "\n"
    assert raised.value.explanation.startswith("frame 7 (0.07 s): the prediction error")


@pytest.mark.parametrize("change", [
    dict(sample_freq=10000.0), dict(min_pitch="80"), dict(lpc_order=10.5),
    dict(frame_ms="10"), dict(window_ms=None),
])
def test_conditions_of_the_wrong_type(change):
    values = dict(sample_freq=10000, min_pitch=80, max_pitch=400, frame_ms=10, window_ms=25.6)
    values.update(change)
    with pytest.raises(TypeError):
        quelda.Conditions(**values)


def test_numpy_numbers_are_numbers():
    c = quelda.Conditions(np.int32(10000), np.int64(80), 400, np.float32(10), np.float64(25.6))
    assert (c.frame_length, c.window_length) == (100, 256)


# ---------------------------------------------------------------------------------------
# Sources: arrays and paths


CONDITIONS = dict(sample_freq=10000, min_pitch=80, max_pitch=400, frame_ms=10, window_ms=25.6,
                  amplitude_threshold=100)


def sample_conditions():
    return quelda.Conditions(**CONDITIONS)


def test_int16_array_and_path_give_the_same_frames():
    c = sample_conditions()
    x = samples_of(SAMPLES / "vowels.raw")
    from_path = quelda.analyse(str(SAMPLES / "vowels.raw"), c)
    from_array = quelda.analyse(x, c, sample_rate=10000)
    from_view = quelda.analyse(np.repeat(x, 2)[::2], c, sample_rate=10000)  # not contiguous
    from_pathlib = quelda.analyse(SAMPLES / "vowels.raw", c)
    for r in (from_array, from_view, from_pathlib):
        assert record_lines(r) == record_lines(from_path)
        assert (r.formant_hz == from_path.formant_hz).all()
    assert from_array.speech_file == "(array)"
    assert from_path.speech_file == str(SAMPLES / "vowels.raw")


@pytest.mark.parametrize("x,error", [
    (np.zeros(100, dtype=np.int32), TypeError),
    (np.zeros(100, dtype=np.uint16), TypeError),
    (np.zeros(100, dtype=np.int8), TypeError),
    (np.zeros(100, dtype=np.complex64), TypeError),
    (np.zeros(100, dtype=object), TypeError),
    (np.zeros((2, 100), dtype=np.int16), ValueError),
    (np.zeros((100, 1), dtype=np.int16), ValueError),
    (np.array(5, dtype=np.int16), ValueError),
    (np.int16(5), TypeError),
    ([0] * 100, TypeError),
    (12345, TypeError),
])
def test_wrong_sources(x, error):
    with pytest.raises(error):
        quelda.analyse(x, sample_conditions(), sample_rate=10000)


def test_wrong_rates_and_channels():
    c = sample_conditions()
    x = np.zeros(1000, dtype=np.int16)
    with pytest.raises(TypeError, match="sample_rate"):
        quelda.analyse(x, c)
    with pytest.raises(TypeError):
        quelda.analyse(x, c, sample_rate=10000.0)
    with pytest.raises(ValueError):
        quelda.analyse(x, c, sample_rate=0)
    with pytest.raises(ValueError):
        quelda.analyse(x, c, sample_rate=10000, channel=1)
    with pytest.raises(ValueError):
        quelda.analyse(SAMPLES / "vowels.raw", c, sample_rate=10000)
    with pytest.raises(ValueError):
        quelda.analyse(SAMPLES / "vowels.wav", c, channel=0)
    with pytest.raises(TypeError):
        quelda.analyse(x, "quelda.cfg", sample_rate=10000)
    # A rate the audio reader refuses for files is refused for arrays too.
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(x.astype(np.float32), c, sample_rate=500)
    assert str(raised.value) == "** Error to open (array): its rate of 500 Hz is outside 1000 to 768000 Hz **"
    assert len(raised.value.partial) == 0


def write_wav(path, x, rate):
    """A WAV file of x (frames x channels, or one channel): 16-bit PCM for int16, IEEE
    floats for float32 and float64."""
    x = np.asarray(x)
    channels = 1 if x.ndim == 1 else x.shape[1]
    tag = 1 if x.dtype == np.int16 else 3
    width = x.dtype.itemsize
    data = x.astype(x.dtype.newbyteorder("<")).tobytes()
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * width, channels * width,
                      8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def speech_like(rate, seconds, seed=7):
    """A vowel-like signal: pulses at 120 Hz through two resonances, with a little noise."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    x = np.zeros(n)
    for f, b in ((700, 80), (1200, 120)):
        x += np.sin(2 * np.pi * f * t) * np.exp(-np.pi * b * (t % (1 / 120)))
    return 0.3 * x / np.abs(x).max() + rng.normal(0, 0.003, n)


def without_names(report):
    return [line for line in report.split("\n") if not line.startswith(("Speech File: ", "Result File: "))]


@pytest.mark.parametrize("kind", [np.float32, np.float64])
def test_float_arrays_are_read_as_float_files(tmp_path, kind):
    x = speech_like(10000, 1.5).astype(kind)
    x[100:110] = [1.5, -1.5, 0.5 / 32768, -0.5 / 32768, 1.5 / 32768, -1.5 / 32768, np.inf,
                  -np.inf, np.nan, 1.0]
    write_wav(tmp_path / "speech.wav", x, 10000)
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 10))
    ran = program_run(tmp_path, "speech.wav", "c.cfg", "--table", "out.csv")
    assert ran.status == 0
    c = quelda.Conditions.read(tmp_path / "c.cfg")
    r = quelda.analyse(x, c, sample_rate=10000)
    assert without_names(r.report()) == without_names(ran.report)
    assert_equals_table(r, tmp_path / "out.csv")
    # x32768, halves upward, clipped: the int16 samples of the same values.
    wide = x.astype(np.float64)
    rounded = np.floor(np.where(np.isnan(wide), 0.0, wide) * 32768 + 0.5)
    as_int16 = np.clip(rounded, -32768, 32767).astype(np.int16)
    assert record_lines(quelda.analyse(as_int16, c, sample_rate=10000)) == record_lines(r)


@pytest.mark.parametrize("kind,rate", [(np.int16, 48000), (np.float32, 44100), (np.float64, 22050)])
def test_arrays_at_another_rate_are_resampled_as_files_are(tmp_path, kind, rate):
    x = speech_like(rate, 1.0)
    x = (x * 32767).astype(np.int16) if kind == np.int16 else x.astype(kind)
    write_wav(tmp_path / "speech.wav", x, rate)
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 10))
    ran = program_run(tmp_path, "speech.wav", "c.cfg")
    assert ran.status == 0
    r = quelda.analyse(x, quelda.Conditions.read(tmp_path / "c.cfg"), sample_rate=rate)
    assert without_names(r.report()) == without_names(ran.report)
    assert r.notes == [f"quelda: (array): resampled from {rate} Hz to 10000 Hz"]
    assert len(r) == 100


def test_a_stereo_file_and_its_channels(tmp_path):
    left = (speech_like(10000, 1.0, seed=1) * 32767).astype(np.int16)
    right = (np.roll(speech_like(10000, 1.0, seed=2), 333) * 20000).astype(np.int16)
    write_wav(tmp_path / "stereo.wav", np.stack([left, right], axis=1), 10000)
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 10))
    c = quelda.Conditions.read(tmp_path / "c.cfg")
    path = tmp_path / "stereo.wav"
    ran = program_run(tmp_path, "stereo.wav", "c.cfg", "--channel", "2")
    second = quelda.analyse(path, c, channel=2)
    assert without_names(second.report()) == without_names(ran.report)
    assert record_lines(second) == record_lines(quelda.analyse(right, c, sample_rate=10000))
    assert record_lines(quelda.analyse(path, c, channel=1)) == record_lines(
        quelda.analyse(left, c, sample_rate=10000))
    mean = quelda.analyse(path, c)
    assert without_names(mean.report()) == without_names(program_run(tmp_path, "stereo.wav", "c.cfg").report)
    assert len(mean.notes) == 1 and len(second.notes) == 1
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(path, c, channel=3)
    assert str(raised.value) == f"** Error to open {path}: --channel 3 asked, the file has 2 channels **"


def test_the_bundled_wav_is_the_raw_sample():
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    assert record_lines(quelda.analyse(SAMPLES / "vowels.wav", c)) == record_lines(
        quelda.analyse(SAMPLES / "vowels.raw", c))


def test_empty_sources_give_the_header_only(tmp_path):
    (tmp_path / "empty.raw").write_bytes(b"")
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 100, 10))
    ran = program_run(tmp_path, "empty.raw", "c.cfg")
    c = sample_conditions()
    r = quelda.analyse(np.zeros(0, dtype=np.int16), c, sample_rate=10000)
    assert len(r) == 0 and r.formant_hz.shape == (0, 5) and r.pages() == []
    assert r._repr_png_() is None
    assert without_speech_name(r.report("out.txt")) == without_speech_name(ran.report)
    assert len(r.to_pandas()) == 0


def test_a_missing_file_is_the_programs_error(tmp_path):
    missing = str(tmp_path / "missing.raw")
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(missing, sample_conditions())
    assert str(raised.value) == f"** Error to open {missing} **"
    assert len(raised.value.partial) == 0 and raised.value.partial.report() == ""


# ---------------------------------------------------------------------------------------
# Analysis errors


def test_an_analysis_error_keeps_the_frames_before_it(tmp_path):
    # A window of 8 ms (80 samples) with a largest lag of 125: the first analysed frame
    # stops the run; the silent frames before it are reported.
    x = np.zeros(3000, dtype=np.int16)
    x[1000:] = (3000 * np.sin(np.arange(2000) * 0.2)).astype(np.int16)
    x.tofile(tmp_path / "speech.dat")
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 8, 8))
    ran = program_run(tmp_path, "speech.dat", "c.cfg", "--table", "out.csv")
    assert ran.status == 1 and ran.stdout == "** Error!  ww[i] <= 0.0 **"
    c = quelda.Conditions.read(tmp_path / "c.cfg")
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(x, c, sample_rate=10000)
    error = raised.value
    assert str(error) == "** Error!  ww[i] <= 0.0 **" and error.status == 1
    assert isinstance(error, RuntimeError)
    partial = error.partial
    assert len(partial) == 12 and not partial.analysed.any()
    assert without_speech_name(partial.report("out.txt")) == without_speech_name(ran.report)
    assert_equals_table(partial, tmp_path / "out.csv")


QUARTER_SINE = [0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871,
                2942, 2986, 3000]


def periodic_sine(n):
    """A noise-free periodic sine that drives the prediction error vvv to zero or below."""
    m = np.arange(n) % 64
    q = m % 32
    v = np.array(QUARTER_SINE)[np.where(q <= 16, q, 32 - q)]
    return np.where(m < 32, v, -v).astype(np.int16)


def tone(n):
    i = np.arange(n)
    return (3000 * np.sin(i * 0.2) + (i * 7919 % 61) - 30).astype(np.int16)


def test_vvv_at_or_below_zero_stops_the_run_or_is_kept_going(tmp_path):
    x = np.concatenate([tone(2000), periodic_sine(4000), tone(2000)])
    x.tofile(tmp_path / "sine.dat")
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 10))
    c = quelda.Conditions.read(tmp_path / "c.cfg")
    stopped = program_run(tmp_path, "sine.dat", "c.cfg", "--table", "out.csv")
    assert stopped.status == 1 and stopped.stdout == "** Error!  vvv <= 0.0 **"
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(x, c, sample_rate=10000)
    assert str(raised.value) == stopped.stdout
    partial = raised.value.partial
    assert 0 < len(partial) < 80
    assert without_speech_name(partial.report("out.txt")) == without_speech_name(stopped.report)
    assert_equals_table(partial, tmp_path / "out.csv")

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    kept_run = subprocess.run(
        [os.environ["QUELDA_BINARY"], "--no-display", "--keep-going", "--table", "kept.csv",
         "sine.dat", "c.cfg", "kept.txt"], cwd=tmp_path, env=env, capture_output=True,
        stdin=subprocess.DEVNULL)
    assert kept_run.returncode == 0
    kept = quelda.analyse(x, c, sample_rate=10000, keep_going=True)
    assert without_speech_name(kept.report("kept.txt")) == without_speech_name(
        (tmp_path / "kept.txt").read_text())
    assert_equals_table(kept, tmp_path / "kept.csv")
    notes = [line for line in kept_run.stderr.decode().split("\n") if "vvv" in line]
    assert len(notes) > 1 and kept.warnings == notes


def test_frames_whose_roots_do_not_converge_are_named(tmp_path):
    # An impulse every 7 samples: at order 12 the root finder does not converge.
    x = np.zeros(3000, dtype=np.int16)
    x[::7] = 30000
    x.tofile(tmp_path / "impulses.dat")
    (tmp_path / "c.cfg").write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 0, 12))
    ran = program_run(tmp_path, "impulses.dat", "c.cfg")
    assert ran.status == 0
    r = quelda.analyse(x, quelda.Conditions.read(tmp_path / "c.cfg"), sample_rate=10000)
    assert ran.stdout.count("*** NOT CONVERGED ***\n") == len(r.warnings) > 0
    assert r.warnings == [f"frame {n}: *** NOT CONVERGED ***"
                          for n in r.frame[r.analysed & ~r.converged]]


def test_every_number_of_jobs_gives_the_same_values():
    c = sample_conditions()
    x = long_speech()
    one = quelda.analyse(x, c, sample_rate=10000, jobs=1)
    for jobs in (2, 7, None):
        r = quelda.analyse(x, c, sample_rate=10000, jobs=jobs)
        assert r.report() == one.report(), jobs
        assert np.array_equal(r.formant_hz, one.formant_hz), jobs
    for wrong, error in ((0, ValueError), (-1, ValueError), (2.0, TypeError), (5000, ValueError)):
        with pytest.raises(error):
            quelda.analyse(x, c, sample_rate=10000, jobs=wrong)


# ---------------------------------------------------------------------------------------
# Threads and the interpreter's lock


def long_speech():
    return np.tile(samples_of(SAMPLES / "vowels.raw"), 12)  # 30 s


def test_threads_analysing_at_once_give_what_one_after_the_other_gives():
    c = sample_conditions()
    other = quelda.Conditions(11025, 90, 300, 10, 20, lpc_order=14)
    x = long_speech()
    jobs = [(x, c, 10000), (x[::-1].copy(), c, 10000), (x, other, 11025), (x[5000:], c, 10000)]
    one_after_another = [quelda.analyse(s, k, sample_rate=rate).report() for s, k, rate in jobs]
    at_once = [None] * len(jobs)

    def work(i):
        s, k, rate = jobs[i]
        at_once[i] = quelda.analyse(s, k, sample_rate=rate).report()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert at_once == one_after_another


def test_the_lock_is_released_while_the_analysis_runs():
    c = sample_conditions()
    x = long_speech()
    span = []

    def work():
        span.append(time.perf_counter())
        quelda.analyse(x, c, sample_rate=10000)
        span.append(time.perf_counter())

    t = threading.Thread(target=work)
    seen = []
    t.start()
    while t.is_alive():
        seen.append(time.perf_counter())
    t.join()
    # This thread ran in the middle half of the analysis: the lock was not held meanwhile.
    start, end = span
    quarter = (end - start) / 4
    assert any(start + quarter < s < end - quarter for s in seen)


FRESH_THREADS = r"""
import os, sys, threading
import quelda
c = quelda.Conditions(10000, 80, 400, 10, 25.6)
before = os.fstat(2)
def work():
    for _ in range(20):
        quelda.analyse(sys.argv[1], c)
threads = [threading.Thread(target=work) for _ in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
after = os.fstat(2)
assert (before.st_dev, before.st_ino) == (after.st_dev, after.st_ino), "standard error lost"
"""


def test_threads_in_a_fresh_interpreter_and_standard_error(tmp_path):
    # The first analyses of the process start in threads at once, and the audio reader mutes
    # standard error while it opens a file: neither may hang, nor leave standard error muted.
    short = tmp_path / "short.wav"
    short.write_bytes((SAMPLES / "vowels.wav").read_bytes()[:4000])
    err = tmp_path / "err.txt"
    with open(err, "w") as to:
        ran = subprocess.run([sys.executable, "-c", FRESH_THREADS, str(short)], stderr=to,
                             timeout=120)
    assert ran.returncode == 0, err.read_text()


INTERRUPTED = r"""
import _thread, threading, time
import numpy as np
import quelda
x = np.tile(np.fromfile(__import__("sys").argv[1], dtype="<i2"), 400)  # 1000 s
c = quelda.Conditions(10000, 80, 400, 10, 25.6, amplitude_threshold=100)
threading.Timer(0.3, _thread.interrupt_main).start()
started = time.perf_counter()
try:
    quelda.analyse(x, c, sample_rate=10000, jobs=1)
    print("not interrupted")
except KeyboardInterrupt:
    print("interrupted after", time.perf_counter() - started)
"""


def test_ctrl_c_interrupts_an_analysis():
    ran = subprocess.run([sys.executable, "-c", INTERRUPTED, str(SAMPLES / "vowels.raw")],
                         capture_output=True, timeout=120)
    assert ran.returncode == 0, ran.stderr.decode()
    assert ran.stdout.decode().startswith("interrupted after"), ran.stdout.decode()


# ---------------------------------------------------------------------------------------
# The process's locale


LOCALE_CHECK = r"""
import locale, sys
import numpy as np
import quelda
locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
assert locale.localeconv()["decimal_point"] == ","
c = quelda.Conditions(10000, 80, 400, 10, 25.6, voiced_threshold=0.8, amplitude_threshold=100)
assert (c.frame_length, c.window_length) == (100, 256), (c.frame_length, c.window_length)
assert quelda.Conditions.read(sys.argv[1]) == c
r = quelda.analyse(np.fromfile(sys.argv[2], dtype="<i2"), c, sample_rate=10000)
sys.stdout.write(r.report())
"""


def test_a_decimal_comma_locale_changes_nothing(tmp_path):
    if shutil.which("localedef") is None:
        pytest.skip("no localedef")
    made = subprocess.run(
        ["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
        capture_output=True)
    if not (tmp_path / "de_DE.UTF-8").exists():
        pytest.skip("cannot make the locale de_DE.UTF-8: " + made.stderr.decode())
    cfg = tmp_path / "c.cfg"
    cfg.write_text(cfg_text(10000, 80, 400, 10, 25.6, 2, 0.8, 100, 10))
    env = {**os.environ, "LOCPATH": str(tmp_path)}
    ran = subprocess.run([sys.executable, "-c", LOCALE_CHECK, str(cfg), str(SAMPLES / "vowels.raw")],
                         env=env, capture_output=True)
    assert ran.returncode == 0, ran.stderr.decode()
    expected = quelda.analyse(samples_of(SAMPLES / "vowels.raw"), quelda.Conditions.read(cfg),
                              sample_rate=10000).report()
    assert ran.stdout.decode() == expected
    assert "(25.6 ms)" in expected and " 0.80 " in expected


def test_the_readme_notebook_runs_and_prints_what_the_readme_shows(tmp_path):
    readme = (SAMPLES.parent / "README.md").read_text()
    section = readme[readme.index("## Python"):]
    code = section[section.index("```python\n") + 10:section.index("```\n")]
    shown = section[section.index("```\n") + 4:].split("\n\n")[0].strip("\n")
    (tmp_path / "samples").symlink_to(SAMPLES)
    env = {**os.environ, "MPLBACKEND": "Agg"}
    ran = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True)
    assert ran.returncode == 0, ran.stderr.decode()
    printed = ran.stdout.decode().split("\n")
    for line in shown.split("\n"):
        if line.strip() != "...":
            assert line[4:] in printed
