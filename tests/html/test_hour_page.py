"""An hour's page: at most 60 MB with its audio, opened in headless Chromium on one core and
read out at #t=1800; how soon it was drawn is printed (a shared machine's timing is measured,
not asserted: bench/html_open_time.py gives the figures). Run by the optimised build alone
(ctest's long_file.html_hour_page).

Run by ctest with QUELDA_BINARY, QUELDA_MAKE_SPEECH and QUELDA_SOURCE_DIR set; skipped (with
the reason) without Chromium, except under CI=true.
"""

import os
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from test_page import CONDITIONS, QUELDA, missing_browser, readout

MAKE_SPEECH = os.environ.get("QUELDA_MAKE_SPEECH", "quelda_make_speech")


def test_an_hours_page_is_at_most_60_mb_and_opens_on_one_core():
    reason = missing_browser()
    if reason is not None:
        if os.environ.get("CI") == "true":
            pytest.fail(reason + " (CI=true: the page test must run)")
        pytest.skip(reason)
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="quelda-hour-") as d:
        d = Path(d)
        subprocess.run([MAKE_SPEECH, "36000000", d / "hour.raw"], check=True,
                       capture_output=True, timeout=120)
        run = subprocess.run([QUELDA, "--no-display", "--html", d / "hour.html", d / "hour.raw",
                              CONDITIONS], capture_output=True, text=True, timeout=240)
        assert run.returncode == 0, run.stderr
        (d / "hour.raw").unlink()
        page = d / "hour.html"
        assert page.stat().st_size <= 60_000_000
        assert '"audio": true, "audio_coding": "vorbis"' in page.read_text()
        # One core for the browser and everything it starts.
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
                     "--proxy-server=127.0.0.1:9", "--window-size=1200,900",
                     f"--user-data-dir={d / 'profile'}"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_page_load_timeout(120)
            # The page's own clock, from the start of its load to its first drawing.
            driver.get(page.as_uri() + "#t=1800")
            while not driver.execute_script("return document.body.dataset.ready === 'true'"):
                time.sleep(0.01)
            steps = dict(driver.execute_script("return window.quelda.timing"))
            frame, cells = readout(driver)
            assert frame == 180000 and cells["time_s"] == "1799.997200"
            print(f"drawn {steps['drawn'] / 1000:.2f} s after the load began")
        finally:
            driver.quit()
