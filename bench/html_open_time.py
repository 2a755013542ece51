"""How long a page of quelda --html takes to open in headless Chromium, on one core.

    taskset -c 0 /usr/bin/python3 bench/html_open_time.py hour.html

Says the time from the start of the load to the viewer's first drawing (document.body's
data-ready), then how long a zoom and a redraw take. A measurement, never an assertion.
"""

import os
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

page = Path(sys.argv[1]).resolve()
with tempfile.TemporaryDirectory() as profile:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1200,900", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(120)
    start = time.monotonic()
    driver.get(page.as_uri())
    while not driver.execute_script("return document.body.dataset.ready === 'true'"):
        time.sleep(0.01)
    ready = time.monotonic() - start
    timing = driver.execute_script(
        "const t = performance.timing; return [t.responseEnd - t.navigationStart,"
        " performance.now()]")
    start = time.monotonic()
    driver.execute_script(
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: '+'}));"
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'n'}));")
    driver.execute_script("return new Promise(r => requestAnimationFrame(() => r()))")
    redraw = time.monotonic() - start
    print(f"{page.name}: {page.stat().st_size / 1e6:.1f} MB, ready after {ready:.2f} s "
          f"(file read by {timing[0] / 1000:.2f} s), zoom and narrow band drawn in {redraw:.2f} s")
    steps = driver.execute_script("return window.quelda.timing")
    print("the page's steps, in seconds from the start of its load: " +
          ", ".join(f"{what} {ms / 1000:.2f}" for what, ms in steps))
    driver.quit()
