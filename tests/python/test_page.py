"""Result.html() and the page inline in a notebook: the program's page, from the samples the
run read (a caller's array too), pickled or not."""

import html
import pickle
import re
import shutil

import numpy as np
import pytest

import quelda
from conftest import SAMPLES, program_run

CFG = SAMPLES / "quelda.cfg"
SAMPLE_BLOCK = re.compile(r'<script type="text/plain" class="q-(wave|wide|narrow|audio)">([^<]*)')


def sample_blocks(page):
    """The page's waveform, spectrogram and audio blocks, by kind."""
    blocks = {}
    for kind, data in SAMPLE_BLOCK.findall(page.read_text()):
        blocks.setdefault(kind, []).append(data)
    return blocks


@pytest.fixture
def folder(tmp_path, monkeypatch):
    for name in ["vowels.raw", "vowels.wav"]:
        shutil.copy(SAMPLES / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("speech, jobs", [("vowels.raw", 1), ("vowels.raw", 3),
                                          ("vowels.wav", 2)])
def test_the_page_is_the_programs_page(folder, speech, jobs):
    ran = program_run(folder, speech, CFG, "--html", "program.html")
    assert ran.status == 0, ran.stderr
    r = quelda.analyse(speech, quelda.Conditions.read(CFG), jobs=jobs)
    r.html("module.html")
    assert (folder / "module.html").read_bytes() == (folder / "program.html").read_bytes()


def test_an_arrays_page_has_the_samples_of_the_file_of_them(folder):
    ran = program_run(folder, "vowels.raw", CFG, "--html", "program.html")
    assert ran.status == 0, ran.stderr
    x = np.fromfile(folder / "vowels.raw", dtype="<i2")
    r = quelda.analyse(x, quelda.Conditions.read(CFG), sample_rate=10000)
    r.html(folder / "array.html")
    blocks = sample_blocks(folder / "array.html")
    assert blocks.keys() == {"wave", "wide", "narrow", "audio"}
    assert blocks == sample_blocks(folder / "program.html")
    assert '<span id="speech-file">(array)</span>' in (folder / "array.html").read_text()
    # Read back from a pickle, the result makes the same page; without audio, no samples.
    pickle.loads(pickle.dumps(r)).html("unpickled.html")
    assert (folder / "unpickled.html").read_bytes() == (folder / "array.html").read_bytes()
    r.html("silent.html", audio=False)
    assert "audio" not in sample_blocks(folder / "silent.html")
    assert '"audio": false' in (folder / "silent.html").read_text()


def test_a_page_that_would_overwrite_the_speech_or_cannot_be_written_is_refused(folder):
    r = quelda.analyse("vowels.raw", quelda.Conditions.read(CFG))
    before = (folder / "vowels.raw").read_bytes()
    with pytest.raises(OSError, match="the web page ./vowels.raw is the speech file vowels.raw"):
        r.html("./vowels.raw")
    assert (folder / "vowels.raw").read_bytes() == before
    with pytest.raises(OSError, match=r"\*\* Error to open no/page.html \*\*"):
        r.html("no/page.html")


def test_the_page_of_a_run_that_failed_shows_its_frames_and_the_message(folder):
    # The first analysed frame ends the run (a window too short for the largest lag).
    x = np.zeros(3000, dtype=np.int16)
    x[1000:] = (3000 * np.sin(np.arange(2000) * 0.2)).astype(np.int16)
    with pytest.raises(quelda.AnalysisError) as raised:
        quelda.analyse(x, quelda.Conditions(10000, 80, 400, 8, 8), sample_rate=10000)
    raised.value.partial.html("cut.html")
    page = (folder / "cut.html").read_text()
    assert '"frames": 12, "error": "** Error!  ww[i] \\u003c= 0.0 **"' in page
    assert sample_blocks(folder / "cut.html")["audio"] != [""]


def test_a_notebook_shows_the_page_in_a_frame_of_its_own(folder, monkeypatch):
    r = quelda.analyse("vowels.raw", quelda.Conditions.read(CFG))
    r.html("page.html")
    shown = r._repr_html_()
    m = re.fullmatch(r'<iframe sandbox="allow-scripts" title="quelda: vowels.raw" '
                     r'srcdoc="([^"]*)" style="[^"]*"></iframe>', shown)
    assert m is not None
    assert html.unescape(m.group(1)) == (folder / "page.html").read_text()
    # A page too large for a notebook's output goes without its samples, then not at all.
    r.html("silent.html", audio=False)
    silent = len(html.escape((folder / "silent.html").read_text(), quote=True))
    monkeypatch.setattr(quelda, "_INLINE_PAGE_LIMIT", silent)
    unescaped = html.unescape(re.search(r'srcdoc="([^"]*)"', r._repr_html_()).group(1))
    assert unescaped == (folder / "silent.html").read_text()
    monkeypatch.setattr(quelda, "_INLINE_PAGE_LIMIT", silent - 1)
    assert r._repr_html_().startswith("<p>The page of vowels.raw is too large to show here")
