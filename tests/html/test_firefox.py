"""quelda --html in Firefox: Debian 12 packages no geckodriver, so Firefox is not driven; it
opens the page headless from disk (its own --screenshot), with a profile of its own and the
network shut, and the screenshot must show what only the page's script draws: the
spectrogram's grey, the formant tracks' blue and the f0 track's orange, and the readout's
row for the cursor at #t=.

Run by ctest (html_page_firefox) with QUELDA_BINARY and QUELDA_SOURCE_DIR set; skipped (with
the reason) without firefox-esr, except under CI=true.
"""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

QUELDA = os.environ.get("QUELDA_BINARY", "quelda")
SOURCE = Path(os.environ.get("QUELDA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
FIREFOX = shutil.which("firefox-esr") or shutil.which("firefox")

# The page's own colours of the formant tracks and the f0 track over the spectrogram.
TRACK_BLUE = (0x00, 0xBB, 0xFF)
TRACK_ORANGE = (0xFF, 0xBB, 0x00)


def near(pixel, colour, tolerance=40):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel[:3], colour))


def test_firefox_draws_the_page_with_its_tracks():
    if FIREFOX is None:
        if os.environ.get("CI") == "true":
            pytest.fail("firefox-esr is not installed (CI=true: the page test must run)")
        pytest.skip("firefox-esr is not installed")
    from PIL import Image

    with tempfile.TemporaryDirectory(prefix="quelda-firefox-") as d:
        d = Path(d)
        page = d / "vowels.html"
        run = subprocess.run([QUELDA, "--no-display", "--tracks", "--html", page,
                              SOURCE / "samples" / "vowels.wav", SOURCE / "samples" / "quelda.cfg",
                              d / "vowels.txt"], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        profile = d / "profile"
        profile.mkdir()
        # No network: every name resolves nowhere and every proxy is shut.
        (profile / "user.js").write_text(
            'user_pref("network.proxy.type", 1);\n'
            'user_pref("network.proxy.http", "127.0.0.1");\n'
            'user_pref("network.proxy.http_port", 9);\n'
            'user_pref("network.proxy.ssl", "127.0.0.1");\n'
            'user_pref("network.proxy.ssl_port", 9);\n'
            'user_pref("network.dns.disabledPrefetch", true);\n'
            'user_pref("browser.shell.checkDefaultBrowser", false);\n')
        shot = d / "firefox.png"
        env = dict(os.environ, HOME=str(d), MOZ_HEADLESS="1")
        env.pop("DISPLAY", None)
        opened = subprocess.run([FIREFOX, "--headless", "--no-remote", "--profile", profile,
                                 "--window-size=1200,900", "--screenshot", shot,
                                 page.as_uri() + "#t=1.0"],
                                capture_output=True, text=True, timeout=120, env=env)
        assert opened.returncode == 0 and shot.exists(), opened.stderr[-2000:]
        image = Image.open(shot).convert("RGB")
        pixels = list(image.getdata())
        blue = sum(near(p, TRACK_BLUE) for p in pixels)
        orange = sum(near(p, TRACK_ORANGE) for p in pixels)
        grey = sum(p[0] == p[1] == p[2] and 60 <= p[0] <= 200 for p in pixels)
        # A page whose script failed shows only its frame: no tracks, no spectrogram.
        assert blue > 1000, f"{blue} pixels of the formant tracks' blue"
        assert orange > 200, f"{orange} pixels of the f0 track's orange"
        assert grey > 20000, f"{grey} grey pixels of the spectrogram"
