"""The module at its edges: paths as the system has them, numbers of any size, Conditions
compared, hashed and pickled, Results pickled and sent to other processes, arrays in the other
byte order, the version, the sample's conditions and the condition reader's notes."""

import multiprocessing
import os
import pathlib
import pickle
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import quelda
from conftest import SAMPLES, binary, program_run


def record_lines(r):
    """The report without the line that names the speech file."""
    return [line for line in r.report().splitlines() if not line.startswith("Speech File:")]


class path_like:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def non_utf8_copy(folder):
    """samples/vowels.wav under a name that is not UTF-8, as the bytes the system has."""
    name = os.fsencode(folder) + b"/vowels-\xff.wav"
    with open(name, "wb") as out:
        out.write((SAMPLES / "vowels.wav").read_bytes())
    return name


@pytest.mark.parametrize("name_of", [
    lambda p: p,                                    # bytes, not UTF-8
    lambda p: os.fsdecode(p),                       # str with a surrogate escape
    lambda p: pathlib.Path(os.fsdecode(p)),
    lambda p: path_like(p),                         # os.PathLike giving bytes
    lambda p: path_like(os.fsdecode(p)),            # os.PathLike giving str
], ids=["bytes", "surrogate-str", "pathlib", "pathlike-bytes", "pathlike-str"])
def test_every_kind_of_path_names_the_file_the_system_has(tmp_path, name_of):
    c = quelda.Conditions()
    expected = quelda.analyse(SAMPLES / "vowels.wav", c)
    r = quelda.analyse(name_of(non_utf8_copy(tmp_path)), c)
    assert record_lines(r) == record_lines(expected)
    assert os.fsencode(r.speech_file) == non_utf8_copy(tmp_path)
    named = [line for line in r.report().splitlines() if line.startswith("Speech File:")]
    assert os.fsencode(named[0]).rstrip().endswith(b"vowels-\xff.wav")
    cfg = os.fsencode(tmp_path) + b"/c-\xfe.cfg"
    shutil.copy(SAMPLES / "quelda.cfg", cfg)
    assert quelda.Conditions.read(name_of(cfg)) == c


def test_a_file_not_there_under_a_name_not_utf8_is_the_programs_error(tmp_path):
    name = os.fsencode(tmp_path) + b"/gone-\xfe.wav"
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(name, quelda.Conditions())
    assert os.fsencode(str(raised.value)) == b"** Error to open " + name + b" **"
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions.read(name)
    assert os.fsencode(raised.value.explanation).startswith(name)


@pytest.mark.parametrize("call", [
    lambda p: quelda.analyse(p, quelda.Conditions()),
    lambda p: quelda.Conditions.read(p),
    lambda p: quelda.analyse(SAMPLES / "vowels.wav", quelda.Conditions()).report(p),
    lambda p: quelda.TextGrid.read(p),
    lambda p: quelda.analyse(SAMPLES / "vowels.wav", quelda.Conditions()).intervals(p),
], ids=["analyse", "Conditions.read", "report", "TextGrid.read", "intervals"])
@pytest.mark.parametrize("suffix", ["\0.cfg", b"\0.cfg"], ids=["str", "bytes"])
def test_a_nul_in_a_path_is_refused_not_read_shorter(call, suffix):
    # Without the check the name would end at the NUL and the sample itself be read.
    path = (str(SAMPLES / "vowels.wav") if isinstance(suffix, str)
            else os.fsencode(SAMPLES / "vowels.wav")) + suffix
    with pytest.raises(ValueError, match="NUL"):
        call(path)


@pytest.mark.parametrize("source,arguments,name", [
    ("array", dict(sample_rate=2**63), "sample_rate"),
    ("array", dict(sample_rate=-2**63 - 1), "sample_rate"),
    ("array", dict(sample_rate=2**31), "sample_rate"),
    ("array", dict(sample_rate=10000, jobs=2**70), "jobs"),
    ("array", dict(sample_rate=10000, jobs=-2**70), "jobs"),
    ("array", dict(sample_rate=10000, jobs=np.uint64(2**64 - 1)), "jobs"),
    ("file", dict(channel=2**64), "channel"),
    ("file", dict(channel=-2**64), "channel"),
    ("file", dict(jobs=2**63), "jobs"),
])
def test_integers_of_any_size_are_refused_in_the_modules_words(source, arguments, name):
    x = np.zeros(1000, dtype=np.int16) if source == "array" else SAMPLES / "vowels.wav"
    with pytest.raises(ValueError, match=rf"^quelda.analyse: {name} must be .*, not -?\d+$"):
        quelda.analyse(x, quelda.Conditions(), **arguments)


@pytest.mark.parametrize("position,value", [
    (0, 2**70), (3, 10**400), (4, -10**400), (6, 10**400), (7, -2**80),
])
def test_numbers_of_any_size_in_conditions_are_the_values_error(position, value):
    arguments = [10000, 80, 400, 10, 25.6, 2, 0.8, 100, 10]
    arguments[position] = value
    with pytest.raises(quelda.ConditionError) as raised:
        quelda.Conditions(*arguments)
    assert raised.value.number == position + 1


@pytest.mark.parametrize("other", [None, 0, "quelda.cfg", object(), (10000, 80, 400)])
def test_conditions_compare_with_anything(other):
    c = quelda.Conditions()
    assert not c == other and c != other
    assert not other == c and other != c


def test_equal_conditions_hash_equal():
    from_file = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    from_keywords = quelda.Conditions(10000, 80, 400, 10.0, 25.6, amplitude_threshold=100)
    assert from_file == from_keywords and hash(from_file) == hash(from_keywords)
    assert len({from_file, from_keywords, quelda.Conditions(10000, 80, 400, 10, 25.6)}) == 2
    # The voicing decision takes the threshold's double: 0.8 and the float next to it are
    # different conditions though voiced_threshold shows the same float.
    near = quelda.Conditions(10000, 80, 400, 10, 25.6, voiced_threshold=0.80000001)
    assert near.voiced_threshold == from_file.voiced_threshold and near != from_keywords


@pytest.mark.parametrize("arguments,keywords", [
    ((), {}),
    ((11025, 80, 400, 23.22, 25.6), dict(voiced_threshold=0.3, lpc_order=14)),
    ((32000, 499, 500, 20, 40),
     dict(pixels_per_frame=10, voiced_threshold=1.5, amplitude_threshold=40000, lpc_order=0)),
    ((6400, 80, 81, 1.5625, 12.5), dict(pixels_per_frame=1, voiced_threshold=0.0)),
], ids=["sample", "odd-rate", "largest", "smallest"])
def test_conditions_pickle_to_what_they_were(arguments, keywords):
    conditions = quelda.Conditions(*arguments, **keywords)
    back = pickle.loads(pickle.dumps(conditions))
    assert back == conditions and hash(back) == hash(conditions) and repr(back) == repr(conditions)


def test_a_pickled_state_that_is_not_conditions_is_refused():
    state = quelda.Conditions().__getstate__()
    for bad in [state[:5], (0,) + state[1:], state[:2] + (600,) + state[3:], ("x",) + state[1:]]:
        with pytest.raises(ValueError):
            quelda.Conditions.__new__(quelda.Conditions).__setstate__(bad)


def analyse_in_worker(source, conditions):
    return quelda.analyse(source, conditions)


def assert_same_result(a, b):
    assert a.report() == b.report() and a.report("out.txt") == b.report("out.txt")
    for name in ["frame", "time_s", "amplitude", "amplitude_db", "c_max", "k1", "analysed",
                 "voiced", "converged", "pitch_hz", "f0_hz", "formant_hz", "bandwidth_hz"]:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
    assert (a.conditions, a.read_ahead, a.speech_file, a.table_columns, a.notes, a.warnings) == (
        b.conditions, b.read_ahead, b.speech_file, b.table_columns, b.notes, b.warnings)
    assert len(a.pages()) == len(b.pages()) and a._repr_png_() == b._repr_png_()


def test_results_pickle_and_go_to_other_processes(tmp_path):
    c = quelda.Conditions()
    stereo = SAMPLES / "vowels.wav"
    local = [quelda.analyse(stereo, c),
             quelda.analyse(non_utf8_copy(tmp_path), c),
             quelda.analyse(np.zeros(0, dtype=np.int16), c, sample_rate=10000)]
    for r in local:
        assert_same_result(pickle.loads(pickle.dumps(r)), r)
    # Conditions go to the workers and Results come back, by pickle.
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        remote = pool.starmap(analyse_in_worker, [(stereo, c), (non_utf8_copy(tmp_path), c)])
    for r, expected in zip(remote, local):
        assert_same_result(r, expected)


@pytest.mark.parametrize("kind", [">i2", ">f4", ">f8", "<i2", "<f4"])
def test_arrays_in_either_byte_order_are_converted(kind):
    x = np.fromfile(SAMPLES / "vowels.raw", dtype="<i2")
    c = quelda.Conditions()
    expected = quelda.analyse(x, c, sample_rate=10000)
    scale = 1 if kind.endswith("i2") else 1 / 32768
    r = quelda.analyse((x * scale).astype(kind), c, sample_rate=10000)
    assert record_lines(r) == record_lines(expected)


def test_the_version_is_the_programs():
    done = subprocess.run([binary("QUELDA_BINARY"), "--version"], capture_output=True, text=True)
    assert done.stdout == f"quelda {quelda.__version__}\n"


def test_no_arguments_give_the_sample_condition_file():
    assert quelda.Conditions() == quelda.Conditions.read(SAMPLES / "quelda.cfg")
    assert "samples/quelda.cfg" in quelda.Conditions.__doc__


LONG = " " * 59 + "/ the rest of a line longer than a piece"
NOTED = [
    "Sample Freq  = 10000\nMin. Pitch   = 80\nMax. Pitch   = 400\nFrame Length = 10\n"
    "WindowLength = 25,6\n",
    "Sample Freq  = 10000\nMin. Pitch   = 80\nMin. Pitch   = 400\nFrame Length = 10\n"
    "WindowLength = 25.6\n",
    f"Sample Freq  = 10000{LONG}\nMin. Pitch   = 80\nMax. Pitch   = 400\nFrame Length = 10\n"
    "WindowLength = 25.6\n",
    "Sample Freq  = 10000\nMin. Pitch   = 80,5\nMin. Pitch   = 400\nFrame Length = 10\n"
    "WindowLength = 25.6\n",
]


@pytest.mark.parametrize("text", NOTED, ids=["decimal-comma", "label", "long-line", "two"])
def test_the_condition_readers_notes_are_warnings(tmp_path, monkeypatch, text):
    (tmp_path / "c.cfg").write_text(text)
    shutil.copy(SAMPLES / "vowels.raw", tmp_path / "s.raw")
    ran = program_run(tmp_path, "s.raw", "c.cfg")
    notes = [line for line in ran.stderr.splitlines() if line.startswith("quelda: c.cfg ")]
    assert ran.status == 0 and notes
    monkeypatch.chdir(tmp_path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        c = quelda.Conditions.read("c.cfg")
    assert [(w.category, str(w.message)) for w in caught] == [
        (quelda.ConditionWarning, note) for note in notes]
    assert issubclass(quelda.ConditionWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", quelda.ConditionWarning)
        with pytest.raises(quelda.ConditionWarning):
            quelda.Conditions.read("c.cfg")
    assert c.sample_freq == 10000
