"""Builds the Python package for pip (see pyproject.toml): the modules of
python/pointsnow and the extension pointsnow._core, which CMake builds from the
C++ sources as the CMake build does (target pointsnow_python_core), for the
interpreter that runs pip.

    /usr/bin/python3 -m pip install --no-build-isolation .

CMake configures a build folder of its own (under setuptools' build folder),
with the tests, benchmarks and fuzzers off. POINTSNOW_CMAKE_BUILD_DIR names an
already configured build folder to build the extension in instead (one that
`cmake -S . -B build` made for the same interpreter); CMAKE_BUILD_PARALLEL_LEVEL
sets the parallel jobs (default 4).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def _version():
    text = (HERE / "CMakeLists.txt").read_text()
    return re.search(r"project\(pointsnow VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Builds each extension as a CMake target and copies it where setuptools packs it."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("pointsnow: building the extension needs CMake (3.20 or later) on PATH")
        given = os.environ.get("POINTSNOW_CMAKE_BUILD_DIR")
        build_dir = Path(given).resolve() if given else Path(self.build_temp).resolve() / "cmake"
        if not given:
            build_dir.mkdir(parents=True, exist_ok=True)
            subprocess.run([cmake, "-S", str(HERE), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                            f"-DPOINTSNOW_PYTHON={sys.executable}", "-DPOINTSNOW_BUILD_TESTS=OFF",
                            "-DPOINTSNOW_BUILD_BENCHMARKS=OFF", "-DPOINTSNOW_BUILD_FUZZERS=OFF"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run([cmake, "--build", str(build_dir), "--target", ext.target, "-j", jobs], check=True)
        built = sorted((build_dir / "python" / "pointsnow").glob("_core*.so"))
        if len(built) != 1:
            raise RuntimeError(f"pointsnow: CMake built {len(built)} extensions in {build_dir}/python/pointsnow")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=_version(),
    packages=["pointsnow"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("pointsnow._core", "pointsnow_python_core")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
