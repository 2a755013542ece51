"""quelda-batch --html: a page per input and the gallery DIR/index.html, without a browser.

Run by ctest with QUELDA_BINARY, QUELDA_BATCH_BINARY and QUELDA_SOURCE_DIR set. The gallery
is read with Python's own HTML parser: every link resolves to a page in place, every name
is text, an input that failed has its page with its message, and resume, shards and merge
keep it whole. test_page.py opens the same gallery in Chromium and follows a link.
"""

import csv
import html.parser
import json
import math
import os
import shutil
import struct
import subprocess
import tempfile
import urllib.parse
from pathlib import Path

import pytest

QUELDA = os.environ.get("QUELDA_BINARY", "quelda")
BATCH = os.environ.get("QUELDA_BATCH_BINARY", "quelda-batch")
SOURCE = Path(os.environ.get("QUELDA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CONDITIONS = SOURCE / "samples" / "quelda.cfg"
SPEECH = SOURCE / "samples" / "vowels.raw"

# Names that are markup, a character reference, quotes and a percent sign if taken as HTML
# or as an address.
ODD_NAMES = ["<b>bold<b> &amp &lt; 'a' \"q\".raw", "100% #1?.raw", "&amp; ü.raw"]

QUARTER_SINE = [0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871,
                2942, 2986, 3000]


def cut_short():
    """A noisy tone, then a noise-free periodic signal on which the analysis ends in error."""
    tone = [int(3000 * math.sin(i * 0.2) + (i * 7919 % 61) - 30) for i in range(4000)]
    periodic = []
    for n in range(4000):
        m = n % 64
        q = m % 32
        v = QUARTER_SINE[q if q <= 16 else 32 - q]
        periodic.append(v if m < 32 else -v)
    return struct.pack("<8000h", *tone, *periodic)


def make_corpus(root):
    """A corpus of the bundled sample under plain and odd names, an input that ends in error
    and one that is missing (named in the list); returns the list file."""
    corpus = root / "corpus"
    (corpus / "m").mkdir(parents=True)
    (corpus / "o&d <x>").mkdir()
    shutil.copy(SPEECH, corpus / "m" / "s01.raw")
    for name in ODD_NAMES:
        shutil.copy(SPEECH, corpus / "o&d <x>" / name)
    (corpus / "m" / "cut.raw").write_bytes(cut_short())
    names = ["corpus/m/s01.raw", "corpus/m/cut.raw", "corpus/m/gone.raw"] + \
        [f"corpus/o&d <x>/{n}" for n in ODD_NAMES]
    (root / "list.txt").write_text("".join(n + "\n" for n in names))
    return root / "list.txt"


def batch(*args, cwd):
    return subprocess.run([BATCH, "--conditions", str(CONDITIONS), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def make_gallery(root):
    """The corpus run with --html into root/out; returns the output folder."""
    make_corpus(root)
    run = batch("--out", "out", "--html", "--table", "csv", "--list", "list.txt", cwd=root)
    assert run.returncode == 2, run.stderr  # the cut-short and the missing inputs fail
    return root / "out"


class Gallery(html.parser.HTMLParser):
    """The entries of a gallery: per row its cells' text and its links; and every tag seen."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.tags = set()
        self.cell = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        attrs = dict(attrs)
        if tag == "tr" and attrs.get("class") == "q-entry":
            self.rows.append({"cells": {}, "links": []})
        elif tag == "td" and self.rows:
            self.cell = attrs.get("class", "").split()[0]
            self.rows[-1]["cells"][self.cell] = ""
        elif tag == "a" and self.rows:
            self.rows[-1]["links"].append(attrs["href"])
        elif tag == "path" and self.rows:
            self.rows[-1].setdefault("paths", []).append(attrs["d"])

    def handle_endtag(self, tag):
        if tag == "td":
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.rows[-1]["cells"][self.cell] += data


def read_gallery(out):
    parser = Gallery()
    parser.feed((out / "index.html").read_text(encoding="utf-8"))
    return parser


def summary(out, name="summary.csv"):
    with open(out / name, newline="", encoding="utf-8") as f:
        return {row["input"]: row for row in csv.DictReader(f)}


def page_end(page):
    """The page's closing record: its frames and its error message."""
    text = page.read_text(encoding="utf-8")
    start = text.index('id="q-end">') + len('id="q-end">')
    return json.loads(text[start:text.index("</script>", start)])


@pytest.fixture(scope="module")
def gallery():
    with tempfile.TemporaryDirectory(prefix="quelda-gallery-") as d:
        root = Path(d)
        yield root, make_gallery(root)


def test_every_link_resolves_to_its_inputs_page(gallery):
    root, out = gallery
    rows = summary(out)
    parsed = read_gallery(out)
    assert len(parsed.rows) == len(rows) == 6
    for row in parsed.rows:
        name = row["cells"]["name"].removesuffix(" (no page)")
        assert name in rows
        if name == "corpus/m/gone.raw":
            assert row["links"] == []  # it has no page
            continue
        [link] = row["links"]
        assert "://" not in link and not link.startswith("/")
        page = out / urllib.parse.unquote(link)
        assert page.is_file(), link
        # The page is the input's, under the name of its report.
        key = Path(name).relative_to("corpus")
        assert page == out / key.with_suffix(".html")
        assert page.with_suffix(".txt").is_file()


def test_names_with_html_characters_show_as_text(gallery):
    _, out = gallery
    names = {row["cells"]["name"] for row in read_gallery(out).rows}
    for odd in ODD_NAMES:
        assert f"corpus/o&d <x>/{odd}" in names
    # Nothing in the names became markup.
    assert read_gallery(out).tags <= {"html", "head", "meta", "title", "style", "body", "h1",
                                      "p", "table", "thead", "tbody", "tr", "th", "td", "a",
                                      "small", "svg", "path"}


def test_the_figures_are_the_summarys(gallery):
    _, out = gallery
    rows = summary(out)
    for row in read_gallery(out).rows:
        cells = row["cells"]
        expected = rows[cells["name"].removesuffix(" (no page)")]
        assert cells["status"] == expected["status"]
        assert cells["frames"] == expected["frames"]
        assert cells["voiced"] == expected["voiced_frames"]
        assert cells["seconds"] == expected["audio_seconds"]
        assert cells["message"] == expected["message"]
    text = (out / "index.html").read_text(encoding="utf-8")
    assert "6 files: 4 ok, 0 skipped, 2 failed" in text
    # Nothing fetched: the single pages' policy, no script, no source or address elsewhere.
    assert "default-src 'none'" in text
    for fetched in ["http:", "https:", "src=", "<script", "url("]:
        assert fetched not in text


def test_a_thumbnail_draws_the_amplitude_and_the_pitch(gallery):
    _, out = gallery
    row = next(r for r in read_gallery(out).rows if r["cells"]["name"] == "corpus/m/s01.raw")
    amplitude, pitch = row["paths"]
    # Between 64 and 128 stretches, however many frames.
    assert amplitude.startswith("M") and 63 <= amplitude.count("L") <= 127
    assert pitch.count("M") >= 1 and pitch.count("L") >= 30


def test_an_input_that_failed_has_its_page_with_its_message(gallery):
    _, out = gallery
    row = summary(out)["corpus/m/cut.raw"]
    assert row["status"] == "error"
    assert row["message"].startswith("** Error!  vvv <= 0.0 **\n")
    end = page_end(out / "m" / "cut.html")
    assert end == {"frames": int(row["frames"]), "error": "** Error!  vvv <= 0.0 **", "tracks": []}
    assert 40 <= end["frames"] < 80


def test_a_page_is_quelda_s_own(gallery):
    root, out = gallery
    name = f"corpus/o&d <x>/{ODD_NAMES[0]}"
    run = subprocess.run([QUELDA, "--no-display", "--html", "single.html", name, CONDITIONS,
                          "single.txt"], cwd=root, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr
    page = out / "o&d <x>" / Path(ODD_NAMES[0]).with_suffix(".html")
    assert page.read_bytes() == (root / "single.html").read_bytes()


def test_resume_keeps_the_pages_and_redoes_a_missing_one():
    with tempfile.TemporaryDirectory(prefix="quelda-gallery-") as d:
        root = Path(d)
        make_corpus(root)
        # Without --html first: a resume with it redoes every input, for its pages.
        assert batch("--out", "out", "--list", "list.txt", cwd=root).returncode == 2
        assert not (root / "out" / "index.html").exists()
        assert batch("--out", "out", "--html", "--resume", "--list", "list.txt",
                     cwd=root).returncode == 2
        rows = summary(root / "out")
        assert {r["status"] for r in rows.values()} == {"ok", "error"}
        page = root / "out" / "m" / "s01.html"
        before = {p: p.stat().st_mtime_ns for p in (root / "out").rglob("*.html")}
        os.remove(root / "out" / "o&d <x>" / Path(ODD_NAMES[1]).with_suffix(".html"))
        run = batch("--out", "out", "--html", "--resume", "--list", "list.txt", cwd=root)
        assert run.returncode == 2
        rows = summary(root / "out")
        assert rows["corpus/m/s01.raw"]["status"] == "skipped"
        assert rows[f"corpus/o&d <x>/{ODD_NAMES[1]}"]["status"] == "ok"  # its page was gone
        assert page.stat().st_mtime_ns == before[page]
        assert (root / "out" / "o&d <x>" / Path(ODD_NAMES[1]).with_suffix(".html")).is_file()
        # The gallery is made again whole, the kept inputs too.
        parsed = read_gallery(root / "out")
        assert len(parsed.rows) == 6
        assert sum(1 for r in parsed.rows if r["links"]) == 5
        assert not list((root / "out").rglob(".*.part"))


def test_shards_write_their_galleries_and_the_merge_joins_them():
    with tempfile.TemporaryDirectory(prefix="quelda-gallery-") as d:
        root = Path(d)
        make_corpus(root)
        for k in (1, 2):
            batch("--out", "out", "--html", "--shard", f"{k}/2", "--list", "list.txt", cwd=root)
            assert (root / "out" / f"index-{k}-of-2.html").is_file()
        assert not (root / "out" / "index.html").exists()
        run = subprocess.run([BATCH, "--merge-summaries", "out"], cwd=root, capture_output=True,
                             text=True, timeout=60)
        assert run.returncode == 2, run.stderr  # two inputs failed
        out = root / "out"
        parsed = read_gallery(out)
        # The shards' entries in the inputs' sorted order, as the merged summary has them.
        assert [r["cells"]["name"].removesuffix(" (no page)") for r in parsed.rows] == \
            list(summary(out))
        for row in parsed.rows:
            for link in row["links"]:
                assert (out / urllib.parse.unquote(link)).is_file()
        assert "6 files: 4 ok, 0 skipped, 2 failed" in (out / "index.html").read_text()


def test_an_input_whose_page_would_be_the_gallery_is_refused():
    with tempfile.TemporaryDirectory(prefix="quelda-gallery-") as d:
        root = Path(d)
        (root / "c").mkdir()
        shutil.copy(SPEECH, root / "c" / "index.raw")
        run = batch("--out", "out", "--html", "--no-report", "c", cwd=root)
        assert run.returncode == 1
        assert "the web page of c/index.raw would be out/index.html, a name the batch keeps" \
            in run.stderr


def test_a_gallery_never_replaces_a_condition_file():
    with tempfile.TemporaryDirectory(prefix="quelda-gallery-") as d:
        root = Path(d)
        (root / "out").mkdir()
        shutil.copy(CONDITIONS, root / "out" / "index.html")
        shutil.copy(SPEECH, root / "s.raw")
        run = subprocess.run([BATCH, "--conditions", "out/index.html", "--out", "out", "--html",
                              "s.raw"], cwd=root, capture_output=True, text=True, timeout=60)
        assert run.returncode == 1
        assert "out/index.html" in run.stderr and "would replace" in run.stderr
        assert (root / "out" / "index.html").read_bytes() == CONDITIONS.read_bytes()
