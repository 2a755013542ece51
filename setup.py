"""The Python package quelda for pip: CMake builds the extension module _quelda (the target
quelda_python, with the program's own libraries), and setuptools installs it beside
python/quelda/__init__.py. The version is the project's, as CMakeLists.txt gives it."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).parent.resolve()


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(quelda VERSION ([0-9.]+)", text).group(1)


class cmake_build_ext(build_ext):
    """Builds the module with CMake for the interpreter that runs pip, optimised, without
    the program's tests, benchmarks and window."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
                # QUELDA_BUILD_TYPE=None or Debug builds faster (the install test uses None); the
                # numbers are the same bits either way.
                "-DCMAKE_BUILD_TYPE=" + os.environ.get("QUELDA_BUILD_TYPE", "Release"),
                f"-DPython_EXECUTABLE={sys.executable}",
                "-DQUELDA_PYTHON=ON", "-DQUELDA_TESTS=OFF", "-DQUELDA_BENCH=OFF",
                "-DQUELDA_WINDOW=OFF",
            ],
            check=True,
        )
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "quelda_python", "-j", jobs],
            check=True,
        )
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = build_dir / "python" / "quelda" / target.name
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["quelda"],
    package_dir={"quelda": "python/quelda"},
    ext_modules=[Extension("quelda._quelda", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    # setuptools' own folders beside CMake's, in the folder git ignores.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
