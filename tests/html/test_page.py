"""quelda --html in a real browser: headless Chromium, no network, driven by Selenium.

Run by ctest with QUELDA_BINARY and QUELDA_SOURCE_DIR set; skipped (with the reason) when
Chromium or its driver is missing, except under CI=true, where it must run.
"""

import csv
import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

QUELDA = os.environ.get("QUELDA_BINARY", "quelda")
SOURCE = Path(os.environ.get("QUELDA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CONDITIONS = SOURCE / "samples" / "quelda.cfg"
SPEECH = SOURCE / "samples" / "vowels.raw"

try:
    from selenium import webdriver
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.chrome.service import Service
except ImportError:  # pragma: no cover - said by the skip below
    webdriver = None

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")


def missing_browser():
    if webdriver is None:
        return "python3-selenium is not installed"
    if CHROMIUM is None or CHROMEDRIVER is None:
        return "chromium or chromium-driver is not installed"
    return None


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="quelda-html-") as d:
        yield Path(d)


@pytest.fixture(scope="module")
def browser(workdir):
    reason = missing_browser()
    if reason is not None:
        if os.environ.get("CI") == "true":
            pytest.fail(reason + " (CI=true: the page test must run)")
        pytest.skip(reason)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--autoplay-policy=no-user-gesture-required",
                 # No network at all: every host is unknown and no proxy answers.
                 "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                 # A fixed viewport of one device pixel per CSS pixel, for the screenshot.
                 "--window-size=1200,900", "--force-device-scale-factor=1", "--hide-scrollbars",
                 f"--user-data-dir={workdir / 'profile'}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def quelda(*args, cwd):
    return subprocess.run([QUELDA, "--no-display", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=60)


def open_page(browser, page, fragment=""):
    browser.get("about:blank")  # a new address that differs only in its fragment would not load
    browser.get(page.as_uri() + fragment)
    for _ in range(300):
        if browser.execute_script("return document.body.dataset.ready === 'true'"):
            break
        time.sleep(0.02)
    else:
        raise AssertionError("the page never became ready")
    assert_no_console_errors(browser)


def assert_no_console_errors(browser):
    # A failed request, a refused load and an error in the script all come as SEVERE.
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []


def state(browser):
    return browser.execute_script("return window.quelda.state")


def readout(browser):
    """The readout's frame number and its cells, by column name."""
    spans = browser.find_elements(By.CSS_SELECTOR, "#readout span")
    head = spans[0].text
    assert head.startswith("frame ")
    cells = {s.get_attribute("data-col"): s.get_attribute("data-value") for s in spans[1:]}
    return int(head.split()[1]), cells


@pytest.fixture(scope="module")
def sample(workdir):
    """The bundled sample's page (1 and 7 jobs) and table."""
    for jobs in (1, 7):
        run = quelda("--jobs", jobs, "--table", "t.csv", "--html", f"page{jobs}.html", SPEECH,
                     CONDITIONS, cwd=workdir)
        assert run.returncode == 0, run.stderr
    with open(workdir / "t.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    return workdir / "page1.html", rows


def test_page_is_the_same_for_every_jobs(sample, workdir):
    assert (workdir / "page1.html").read_bytes() == (workdir / "page7.html").read_bytes()


def test_page_fetches_nothing(sample):
    text = sample[0].read_text()
    assert "default-src 'none'" in text
    for fetched in ["http:", "https:", "src=\"", "href=\""]:
        assert fetched not in text


def nearest_row(rows, t):
    best = min(range(len(rows)), key=lambda i: (abs(float(rows[i]["time_s"]) - t), i))
    return rows[best]


@pytest.mark.parametrize("t", [0, 0.0072, 0.5, 1.4971, 1.5022, 2.75, 3.3, 99])
def test_readout_at_an_address_is_the_tables_row(browser, sample, t):
    page, rows = sample
    open_page(browser, page, f"#t={t}")
    frame, cells = readout(browser)
    row = nearest_row(rows, t)
    assert frame == int(row["frame"])
    assert cells.keys() <= row.keys()
    for name, value in cells.items():
        assert value == row[name], name
    for name in ["time_s", "amplitude_db", "voiced", "f0_hz", "f1_hz", "b1_hz", "f4_hz",
                 "b4_hz"]:
        assert name in cells


def test_a_selection_in_the_address_is_selected_and_shown(browser, sample):
    open_page(browser, sample[0], "#t=1,2")
    s = state(browser)
    assert s["selection"] == [1, 2]
    assert s["t0"] <= 1 and s["t1"] >= 2 and s["t1"] - s["t0"] < 1.5


def test_keys_and_a_drag_move_the_cursor_and_the_zoom(browser, sample):
    page, rows = sample
    open_page(browser, page, "#t=1")
    body = browser.find_element(By.TAG_NAME, "body")
    frame, _ = readout(browser)
    body.send_keys(Keys.ARROW_RIGHT)
    assert readout(browser)[0] == frame + 1
    # The address follows the cursor, to the table's time of the frame.
    time_s = rows[frame]["time_s"]
    assert browser.execute_script("return location.hash") == f"#t={time_s}"
    body.send_keys(Keys.SHIFT, Keys.ARROW_LEFT)
    assert readout(browser)[0] == frame - 9
    whole = state(browser)
    assert whole["t1"] - whole["t0"] == pytest.approx(whole_duration(browser))
    body.send_keys("+")
    half = state(browser)
    assert half["t1"] - half["t0"] == pytest.approx((whole["t1"] - whole["t0"]) / 2)
    assert half["t0"] <= half["cursor"] <= half["t1"]
    body.send_keys(Keys.PAGE_DOWN)
    moved = state(browser)
    assert moved["t0"] == pytest.approx(half["t0"] + (half["t1"] - half["t0"]) / 2)
    body.send_keys("a")
    assert state(browser)["t1"] - state(browser)["t0"] == pytest.approx(whole_duration(browser))
    # A drag over the spectrogram from a quarter to a half of its width selects that stretch
    # and puts the cursor at its start; s then shows just the selection.
    sonogram = browser.find_element(By.ID, "sonogram")
    width = sonogram.size["width"]
    ActionChains(browser).move_to_element_with_offset(sonogram, -width // 4, 0).click_and_hold() \
        .move_by_offset(width // 4, 0).release().perform()
    s = state(browser)
    duration = whole_duration(browser)
    assert s["selection"][0] == pytest.approx(duration / 4, abs=duration / 100)
    assert s["selection"][1] == pytest.approx(duration / 2, abs=duration / 100)
    assert s["cursor"] == pytest.approx(s["selection"][0])
    assert browser.execute_script("return location.hash") == \
        "#t={:.6f},{:.6f}".format(*s["selection"])
    body.send_keys("s")
    s = state(browser)
    assert [s["t0"], s["t1"]] == pytest.approx(s["selection"])
    # The wheel zooms in about the pointer.
    browser.execute_script(
        "const c = document.getElementById('sonogram'); const r = c.getBoundingClientRect();"
        "c.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: r.left + r.width / 2,"
        " clientY: r.top + 10, bubbles: true, cancelable: true}));")
    zoomed = state(browser)
    assert zoomed["t1"] - zoomed["t0"] == pytest.approx((s["t1"] - s["t0"]) / 1.25)
    assert_no_console_errors(browser)


def whole_duration(browser):
    return browser.execute_script("return window.quelda.duration")


def assert_playback_moves_the_play_head(browser, start):
    """Space starts playback; the play head is seen at two places, moving on from start;
    space again stops it."""
    browser.find_element(By.TAG_NAME, "body").send_keys(Keys.SPACE)
    heads = []
    for _ in range(100):
        s = state(browser)
        if s["playhead"] is not None:
            heads.append(s["playhead"])
        if len(heads) >= 2 and heads[-1] > heads[0]:
            break
        time.sleep(0.02)
    assert state(browser)["playing"]
    assert len(heads) >= 2 and heads[-1] > heads[0] >= start
    browser.find_element(By.TAG_NAME, "body").send_keys(Keys.SPACE)
    assert not state(browser)["playing"]


def test_playback_starts_and_the_play_head_moves(browser, sample):
    open_page(browser, sample[0], "#t=0.5,2.5")
    assert_playback_moves_the_play_head(browser, 0.5)
    assert_no_console_errors(browser)


ODD_NAME = "<script>alert(1)<script> <img src=x onerror=alert(2)> \"q\" & 'a' &amp;.raw"


@pytest.mark.parametrize("name, samples, frames", [
    ("empty.raw", 0, 0),
    ("one.raw", 100, 1),
    (ODD_NAME, 1000, 10),
])
def test_odd_input_shows_as_text(browser, workdir, name, samples, frames):
    speech = workdir / name
    speech.write_bytes(bytes(2 * samples))
    page = workdir / "odd.html"
    # The odd name's page also leaves its samples out.
    no_audio = ["--html-no-audio"] if name == ODD_NAME else []
    run = quelda("--html", page, *no_audio, name, CONDITIONS, cwd=workdir)
    assert run.returncode == 0, run.stderr
    open_page(browser, page, "#t=0.01")
    play = browser.find_element(By.ID, "play")
    assert play.get_property("disabled") == (no_audio != [] or samples == 0)
    assert browser.find_element(By.ID, "speech-file").text == name
    assert browser.title.startswith(name)
    # The viewer's script is the page's only script that runs.
    scripts = browser.execute_script(
        "return Array.from(document.scripts).filter(s => !s.type).length")
    assert scripts == 1
    assert browser.execute_script("return document.images.length") == 0
    assert browser.execute_script("return window.quelda.frameCount") == frames
    if frames == 0:
        assert browser.find_element(By.ID, "readout").text == "no frame"
        assert browser.find_element(By.ID, "message").text == "no frames"
    else:
        assert readout(browser)[0] == 1


QUARTER_SINE = [0, 294, 585, 871, 1148, 1414, 1667, 1903, 2121, 2319, 2494, 2646, 2772, 2871,
                2942, 2986, 3000]


def test_a_run_ended_by_an_error_shows_its_frames_and_the_message(browser, workdir):
    # A noisy tone, then a noise-free periodic signal that drives the prediction error to
    # zero: the run ends partway with its message.
    tone = [int(3000 * math.sin(i * 0.2) + (i * 7919 % 61) - 30) for i in range(4000)]
    periodic = []
    for n in range(4000):
        m = n % 64
        q = m % 32
        v = QUARTER_SINE[q if q <= 16 else 32 - q]
        periodic.append(v if m < 32 else -v)
    (workdir / "cut.raw").write_bytes(struct.pack(f"<{8000}h", *tone, *periodic))
    run = quelda("--html", "cut.html", "cut.raw", CONDITIONS, cwd=workdir)
    assert run.returncode == 1
    assert run.stdout == "** Error!  vvv <= 0.0 **"
    open_page(browser, workdir / "cut.html", "#t=0.2")
    assert browser.find_element(By.ID, "message").text == "** Error!  vvv <= 0.0 **"
    frames = browser.execute_script("return window.quelda.frameCount")
    assert 40 <= frames < 80
    assert readout(browser)[0] == 20


def test_a_run_ended_before_its_first_frame_leaves_a_page_with_the_message(browser, workdir):
    # A condition error comes before any frame: the page is still a page, with the name and
    # the message as text.
    speech = workdir / ODD_NAME
    speech.write_bytes(bytes(2000))
    (workdir / "bad.cfg").write_text("Sample Freq = 100\n")
    run = quelda("--html", "bad.html", ODD_NAME, "bad.cfg", cwd=workdir)
    assert run.returncode == 1
    assert run.stdout == "** Illegal file data #1 **"
    browser.get("about:blank")
    browser.get((workdir / "bad.html").as_uri())
    assert browser.find_element(By.ID, "speech-file").text == ODD_NAME
    assert browser.find_element(By.ID, "q-error").text == "** Illegal file data #1 **"
    assert browser.execute_script("return document.scripts.length") == 0
    assert_no_console_errors(browser)


def test_the_overview_draws_the_whole_file_where_it_is(browser, workdir):
    # A minute: silence, then a loud tone. Drawn from the waveform's levels of detail, the
    # overview's left half stays on its zero line and its right half is filled.
    half = 300000
    tone = [int(20000 * math.sin(i * 0.3)) for i in range(half)]
    (workdir / "minute.raw").write_bytes(bytes(2 * half) + struct.pack(f"<{half}h", *tone))
    run = quelda("--html", "minute.html", "minute.raw", CONDITIONS, cwd=workdir)
    assert run.returncode == 0, run.stderr
    open_page(browser, workdir / "minute.html")
    heights = browser.execute_script(
        "const c = document.getElementById('overview');"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const h = [];"
        "for (let x = 0; x < c.width; x++) { let n = 0;"
        "  for (let y = 0; y < c.height; y++) if (d[4 * (y * c.width + x) + 3] > 0) n++;"
        "  h.push(n); }"
        "return h;")
    width = len(heights)
    left = heights[width // 10: width * 45 // 100]
    right = heights[width * 55 // 100: width * 9 // 10]
    assert max(left) <= 3
    assert min(right) > 30


TEXTGRID = """File type = "ooTextFile"
Object class = "TextGrid"

xmin = 0
xmax = 3.5
tiers? <exists>
size = 2
item []:
    item [1]:
        class = "IntervalTier"
        name = "words <b>"
        xmin = 0
        xmax = 3.5
        intervals: size = 3
        intervals [1]:
            xmin = 0
            xmax = 1
            text = ""
        intervals [2]:
            xmin = 1
            xmax = 2
            text = "<script>alert(1)</script> ""q"" & 'a'"
        intervals [3]:
            xmin = 2
            xmax = 3.5
            text = "end"
    item [2]:
        class = "TextTier"
        name = "marks"
        xmin = 0
        xmax = 3.5
        points: size = 1
        points [1]:
            number = 0.5
            mark = "p1"
"""


def test_the_tiers_of_a_textgrid_show_their_labels_as_text(browser, workdir):
    (workdir / "g.TextGrid").write_text(TEXTGRID)
    run = quelda("--textgrid", "g.TextGrid", "--tier", "words <b>", "--tier", "marks", "--html",
                 "g.html", SPEECH, CONDITIONS, cwd=workdir)
    assert run.returncode == 0, run.stderr
    open_page(browser, workdir / "g.html")
    tiers = browser.execute_script("return window.quelda.meta.tiers")
    assert tiers == [
        {"name": "words <b>", "points": False,
         "items": [[0, 1, ""], [1, 2, "<script>alert(1)</script> \"q\" & 'a'"], [2, 3.5, "end"]]},
        {"name": "marks", "points": True, "items": [[0.5, 0.5, "p1"]]},
    ]
    assert browser.execute_script(
        "return Array.from(document.scripts).filter(s => !s.type).length") == 1
    canvas = browser.find_element(By.ID, "tiers")
    assert canvas.is_displayed() and canvas.get_attribute("height") == "44"
    ink = browser.execute_script(
        "const c = document.getElementById('tiers');"
        "return c.getContext('2d').getImageData(0, 0, c.width, c.height).data"
        ".filter((v, i) => i % 4 === 3 && v > 0).length")
    assert ink > 100


def test_the_batch_gallery_opens_and_a_link_opens_its_page(browser, workdir):
    # The gallery of test_gallery.py's corpus (odd names, an input cut short, one missing).
    from test_gallery import BATCH, ODD_NAMES, make_gallery
    if shutil.which(BATCH) is None and not Path(BATCH).is_file():
        pytest.skip("quelda-batch is not built")
    out = make_gallery(workdir / "gallery")
    browser.get("about:blank")
    browser.get((out / "index.html").as_uri())
    assert_no_console_errors(browser)
    names = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "tr.q-entry td.name")]
    assert f"corpus/o&d <x>/{ODD_NAMES[0]}" in names
    assert browser.execute_script("return document.scripts.length") == 0
    thumbs = browser.find_elements(By.CSS_SELECTOR, "svg.thumb")
    assert len(thumbs) == 5 and thumbs[0].size["width"] == 160  # none for the missing input
    link = browser.find_element(By.LINK_TEXT, f"corpus/o&d <x>/{ODD_NAMES[0]}")
    link.click()
    for _ in range(300):
        if browser.execute_script("return document.body.dataset.ready === 'true'"):
            break
        time.sleep(0.02)
    else:
        raise AssertionError("the linked page never became ready")
    assert_no_console_errors(browser)
    assert browser.find_element(By.ID, "speech-file").text == f"corpus/o&d <x>/{ODD_NAMES[0]}"
    assert browser.execute_script("return window.quelda.frameCount") > 300


TRACK_PAGE_TOOL = os.environ.get("QUELDA_TRACK_PAGE_TOOL", "")
REVIEWED_SCREENSHOT = SOURCE / "tests" / "html" / "track_page.png"
TRACK_COLOUR = (0, 187, 255)  # the formant tracks' lines, #0bf


@pytest.fixture(scope="module")
def track_page(workdir):
    """The bundled sample's page with tracks in its frames (the tool's stand-in for a stage
    over several frames), and the sample's table."""
    if not TRACK_PAGE_TOOL:
        pytest.skip("quelda_track_page_tool is not built (it needs the PNG pages)")
    shutil.copy(SPEECH, workdir / "vowels.raw")
    run = subprocess.run([TRACK_PAGE_TOOL, "vowels.raw", CONDITIONS, "tracks.html"], cwd=workdir,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    run = quelda("--table", "tracks.csv", "vowels.raw", CONDITIONS, cwd=workdir)
    assert run.returncode == 0, run.stderr
    with open(workdir / "tracks.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    return workdir / "tracks.html", rows


def coloured_pixels(browser, canvas_id, colour):
    return browser.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let n = 0;"
        "for (let i = 0; i < d.length; i += 4)"
        "  if (d[i] === arguments[1][0] && d[i + 1] === arguments[1][1] && d[i + 2] === arguments[1][2]) n++;"
        "return n;", canvas_id, list(colour))


def test_the_tracks_are_drawn_and_read_out_beside_the_values(browser, track_page, sample):
    page, rows = track_page
    open_page(browser, page, "#t=0.5")
    frame, cells = readout(browser)
    row = nearest_row(rows, 0.5)
    assert frame == int(row["frame"]) and row["voiced"] == "1"
    for name in ["f0_hz", "f1_hz", "b1_hz", "f4_hz", "b4_hz"]:
        assert cells[name] == row[name]
    # The stand-in's tracks are the frame's own values: each beside the value it tracks,
    # empty where the value is 0 (a real root of the sample's polynomial gives f1_hz 0).
    for name in ["f1_hz", "b1_hz", "f2_hz", "b2_hz", "f4_hz", "b4_hz"]:
        assert cells["track_" + name] == ("" if row[name] == "0" else row[name]), name
    assert cells["track_f2_hz"] != ""
    assert float(cells["track_f0_hz"]) == pytest.approx(float(row["f0_hz"]), abs=0.5)
    order = [s.get_attribute("data-col") for s in
             browser.find_elements(By.CSS_SELECTOR, "#readout span")]
    assert order[order.index("f1_hz") + 1] == "track_f1_hz"
    assert "f5_hz" in order and "track_f5_hz" not in order  # four formant tracks
    assert "(track " in browser.find_element(By.ID, "readout").text
    # An unvoiced frame has no track values: shown as "-".
    open_page(browser, page, "#t=0.05")
    assert readout(browser)[1]["track_f1_hz"] == ""
    # The lines are drawn over the spectrogram; a page without tracks has none of them.
    assert coloured_pixels(browser, "sonogram", TRACK_COLOUR) > 500
    open_page(browser, sample[0])
    assert coloured_pixels(browser, "sonogram", TRACK_COLOUR) == 0
    assert browser.execute_script("return window.quelda.meta.columns").count("f1_hz") == 1


def half_size_rgb(png):
    """A screenshot's pixels as an array of 2 x 2 means: a line a pixel aside still matches."""
    import io

    import numpy
    from PIL import Image
    a = numpy.asarray(Image.open(io.BytesIO(png)).convert("RGB"), dtype=numpy.float64)
    h, w = a.shape[0] // 2 * 2, a.shape[1] // 2 * 2
    a = a[:h, :w]
    return (a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]) / 4


def test_a_screenshot_of_the_spectrogram_with_the_tracks_matches_the_reviewed_one(
        browser, track_page):
    # The canvases of a fixed page in a fixed viewport, against the reviewed screenshot: at
    # most 1% of the (half-size) pixels may differ by more than 40 of 255 in a channel, so
    # that a spectrogram step between processors or a font's antialiasing passes, and a
    # missing line, dot or panel does not.
    try:
        import PIL  # noqa: F401
    except ImportError:
        if os.environ.get("CI") == "true":
            pytest.fail("python3-pil is not installed (CI=true: the screenshot must be compared)")
        pytest.skip("python3-pil is not installed")
    open_page(browser, track_page[0], "#t=1.5")
    shot = browser.find_element(By.ID, "sonogram").screenshot_as_png
    pitch = browser.find_element(By.ID, "pitch").screenshot_as_png
    import io

    import numpy
    from PIL import Image
    both = [Image.open(io.BytesIO(p)).convert("RGB") for p in (shot, pitch)]
    joined = Image.new("RGB", (max(b.width for b in both), sum(b.height for b in both)))
    joined.paste(both[0], (0, 0))
    joined.paste(both[1], (0, both[0].height))
    out = io.BytesIO()
    joined.save(out, format="PNG", optimize=True)
    if os.environ.get("QUELDA_UPDATE_SCREENSHOT") == "1":
        REVIEWED_SCREENSHOT.write_bytes(out.getvalue())
        pytest.skip("the reviewed screenshot was written anew: review it")
    actual = half_size_rgb(out.getvalue())
    reviewed = half_size_rgb(REVIEWED_SCREENSHOT.read_bytes())
    kept = Path(tempfile.gettempdir()) / "quelda-track-page-actual.png"
    if actual.shape != reviewed.shape:
        kept.write_bytes(out.getvalue())
        pytest.fail(f"the screenshot is {joined.size}, the reviewed one "
                    f"{reviewed.shape[1] * 2}x{reviewed.shape[0] * 2}; kept in {kept}")
    differing = (numpy.abs(actual - reviewed).max(axis=2) > 40).mean()
    if differing > 0.01:
        kept.write_bytes(out.getvalue())
    assert differing <= 0.01, f"{differing:.2%} of the pixels differ; the screenshot is in {kept}"


def test_the_page_inline_in_a_notebook_runs_in_its_frame(browser, workdir):
    # What a notebook shows of a Result: its page in a sandboxed frame of the notebook's page.
    quelda_module = pytest.importorskip("quelda")
    x = numpy_samples(SPEECH)
    r = quelda_module.analyse(x, quelda_module.Conditions.read(CONDITIONS), sample_rate=10000)
    host = workdir / "notebook.html"
    host.write_text("<!DOCTYPE html><html><body><h1>a notebook</h1>" + r._repr_html_() +
                    "</body></html>")
    browser.get("about:blank")
    browser.get(host.as_uri())
    browser.switch_to.frame(browser.find_element(By.TAG_NAME, "iframe"))
    try:
        for _ in range(300):
            if browser.execute_script("return document.body.dataset.ready === 'true'"):
                break
            time.sleep(0.02)
        else:
            raise AssertionError("the inline page never became ready")
        assert browser.find_element(By.ID, "speech-file").text == "(array)"
        assert browser.execute_script("return window.quelda.frameCount") == len(r)
        assert not browser.find_element(By.ID, "play").get_property("disabled")
        # A click puts the cursor and the readout follows, though the frame's address
        # (about:srcdoc) cannot take a path.
        sonogram = browser.find_element(By.ID, "sonogram")
        ActionChains(browser).move_to_element(sonogram).click().perform()
        frame, cells = readout(browser)
        assert frame == len(r) // 2 or abs(frame - len(r) / 2) < 3
        browser.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        assert_no_console_errors(browser)
    finally:
        browser.switch_to.default_content()


def numpy_samples(path):
    import numpy
    return numpy.fromfile(path, dtype="<i2")


@pytest.fixture(scope="module")
def vorbis_page(workdir):
    """The bundled sample's page with its samples as a long page carries them, Ogg Vorbis."""
    if not TRACK_PAGE_TOOL:
        pytest.skip("quelda_track_page_tool is not built (it needs the PNG pages)")
    shutil.copy(SPEECH, workdir / "vowels.raw")
    run = subprocess.run([TRACK_PAGE_TOOL, "--vorbis", "vowels.raw", CONDITIONS, "vorbis.html"],
                         cwd=workdir, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return workdir / "vorbis.html"


def test_a_long_pages_audio_decodes_to_the_samples_and_plays(browser, vorbis_page):
    open_page(browser, vorbis_page, "#t=0.5,2.5")
    info = browser.execute_script("return JSON.parse(document.getElementById('q-samples')"
                                  ".textContent)")
    assert info["audio_coding"] == "vorbis" and "q-audio" not in vorbis_page.read_text()
    # The browser's own decoder gives back the samples, as a lossy codec may: at the same
    # rate, as many, and close to them.
    decoded = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const text = atob(document.querySelector('script.q-vorbis').textContent);"
        "const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));"
        "new OfflineAudioContext(1, 1, 10000).decodeAudioData(bytes.buffer)"
        "  .then((b) => done([b.sampleRate, Array.from(b.getChannelData(0))]),"
        "        (e) => done(String(e)));")
    assert isinstance(decoded, list), decoded
    rate, samples = decoded
    x = struct.unpack(f"<{SPEECH.stat().st_size // 2}h", SPEECH.read_bytes())
    assert rate == 10000 and abs(len(samples) - len(x)) < 100
    n = min(len(x), len(samples))
    dot = sum(a * b for a, b in zip(x[:n], samples[:n]))
    energy = math.sqrt(sum(a * a for a in x[:n]) * sum(b * b for b in samples[:n]))
    assert dot / energy > 0.9
    # Playback decodes its stretch and the play head moves.
    assert_playback_moves_the_play_head(browser, 0.5)
    assert_no_console_errors(browser)
