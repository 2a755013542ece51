"""pip install --no-build-isolation of the source, in a virtual environment that sees Debian's
packages, without the network: the module is built by CMake and the installed one analyses the
sample. Takes some two minutes of a core (a build of the module's libraries): ctest runs it in
the optimised build only, as python_install, with QUELDA_INSTALL_TEST set and the jobs of the
build in QUELDA_INSTALL_JOBS."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import SAMPLES, SOURCE_DIR


def missing_tools():
    """What the install needs and this machine lacks: a reason to skip, except in CI."""
    for module in ["venv", "ensurepip", "setuptools", "wheel"]:
        found = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
        if found.returncode != 0:
            return f"{sys.executable} has no {module}"
    if shutil.which("cmake") is None:
        return "cmake is not installed"
    return None


def source_copy(folder):
    """The source tree without builds and git's files, so that pip writes nothing into it."""
    ignored = shutil.ignore_patterns(".git", "build*", "out", "__pycache__", "*.egg-info")
    return shutil.copytree(SOURCE_DIR, folder / "source", ignore=ignored)


def test_pip_installs_the_module_from_debians_packages_alone(tmp_path):
    if not os.environ.get("QUELDA_INSTALL_TEST"):
        pytest.skip("the install takes a minute: ctest runs it as python_install")
    if reason := missing_tools():
        if os.environ.get("CI"):
            pytest.fail(reason)
        pytest.skip(reason)
    source = source_copy(tmp_path)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python3"
    # No index and no proxy: anything pip would fetch fails the install.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", https_proxy="http://0.0.0.0:9",
               http_proxy="http://0.0.0.0:9",
               CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("QUELDA_INSTALL_JOBS", "2"),
               # CMake's build type None: no flags of its own, so unoptimised and without
               # debugging information, in half the time of an optimised build and a sixth
               # less than Debug's; its numbers must still be the same.
               QUELDA_BUILD_TYPE="None")
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "."],
                          cwd=source, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    check = (
        "import quelda, sys\n"
        "r = quelda.analyse(sys.argv[1], quelda.Conditions())\n"
        "print(quelda.__file__, quelda.__version__, len(r), int(r.voiced.sum()))\n"
    )
    ran = subprocess.run([python, "-c", check, SAMPLES / "vowels.wav"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True)
    installed, version, frames, voiced = ran.stdout.split()
    assert installed.startswith(str(venv)) and "site-packages" in installed
    here = subprocess.run([sys.executable, "-c", check, SAMPLES / "vowels.wav"],
                          capture_output=True, text=True, check=True).stdout.split()
    assert [version, frames, voiced] == here[1:]
