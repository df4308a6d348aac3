"""Builds the orvik package for pip through the project's CMake build: the native module
and its version come from the build, the Python files from orvik/.

ORVIK_CMAKE_BUILD_DIR names a CMake build folder of the project to build in (and reuse),
which then holds setuptools' own files too; without it the CMake build goes into a folder
of its own under setuptools' build folder.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PACKAGE = pathlib.Path(__file__).resolve().parent
PROJECT = PACKAGE.parent


def project_version():
    declared = re.search(r"project\(OrvikImageFile VERSION ([0-9.]+)", (PROJECT / "CMakeLists.txt").read_text())
    return declared.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("ORVIK_CMAKE_BUILD_DIR") or pathlib.Path(self.build_temp, "cmake")).resolve()
        if not (build / "CMakeCache.txt").is_file():
            subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DORVIK_BENCH=OFF", "-DORVIK_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                           check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "orvik_python", "-j", jobs], check=True)
        built = build / "python" / "orvik"
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built / target.name, target)
        # What the build generates beside the module: the version, the tables, the stub.
        for generated in ("_version.py", "_save_tables.py", "__init__.pyi"):
            shutil.copyfile(built / generated, target.parent / generated)


def setuptools_folders():
    cmake_build = os.environ.get("ORVIK_CMAKE_BUILD_DIR")
    if not cmake_build:
        return {}
    base = pathlib.Path(cmake_build, "python-setup").resolve()
    base.mkdir(parents=True, exist_ok=True)
    return {"build": {"build_base": str(base)}, "egg_info": {"egg_base": str(base)}}


setup(
    options=setuptools_folders(),
    version=project_version(),
    packages=["orvik"],
    package_data={"orvik": ["py.typed", "dask.pyi"]},
    ext_modules=[Extension("orvik._orvik", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
