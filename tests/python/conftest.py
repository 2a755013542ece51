"""What the Python module's tests share: the program, the golden cases' inputs, runs of the
program to compare with. Run by ctest with QUELDA_BINARY, QUELDA_TESTS_BINARY and
QUELDA_SOURCE_DIR set and the build's python/ folder on PYTHONPATH."""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("QUELDA_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLES = SOURCE_DIR / "samples"


def binary(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run by ctest)")
    return path


class program_run:
    """What `quelda --no-display speech cfg out.txt` printed and wrote, run in folder."""

    def __init__(self, folder, speech, cfg, *options):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run(
            [binary("QUELDA_BINARY"), "--no-display", *options, speech, cfg, "out.txt"],
            cwd=folder,
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
        )
        self.status = done.returncode
        self.stdout = done.stdout.decode()
        self.stderr = done.stderr.decode()
        self.report = (pathlib.Path(folder) / "out.txt").read_bytes().decode()
        self.folder = pathlib.Path(folder)


@pytest.fixture(scope="session")
def golden_inputs(tmp_path_factory):
    """The golden cases' speech.dat and c.cfg, each in a folder named after the case, as the
    C++ golden test makes them."""
    folder = tmp_path_factory.mktemp("golden")
    subprocess.run(
        [binary("QUELDA_TESTS_BINARY"), "--gtest_filter=golden.*", "--gtest_brief=1"],
        env={**os.environ, "QUELDA_GOLDEN_INPUTS": str(folder)},
        check=True,
        stdout=subprocess.DEVNULL,
    )
    cases = sorted(p for p in folder.iterdir() if p.is_dir())
    assert len(cases) >= 10
    return cases
