"""Builds the extension module with the project's CMake build, so that the
wheel and the development build share one description of the sources."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
DESCRIPTION_BEGIN = "<!-- package description: begin -->"
DESCRIPTION_END = "<!-- package description: end -->"


def package_description():
    """The package's long description: the parts of README.md marked for it
    (what the model is and how to use it from Python), without the sections
    about the repository, whose paths mean nothing to a user of the wheel."""
    marked = (ROOT / "README.md").read_text(encoding="utf-8").split(DESCRIPTION_BEGIN)[1:]
    if not marked or any(DESCRIPTION_END not in chunk for chunk in marked):
        raise RuntimeError("README.md: the package description markers are missing or unpaired")
    parts = [chunk.split(DESCRIPTION_END)[0].strip() for chunk in marked]
    return "# QUARVO\n\n" + "\n\n".join(parts) + "\n\nLicense: MIT.\n"


class CMakeExtension(Extension):
    def __init__(self, name, target, built_file):
        super().__init__(name, sources=[], py_limited_api=True)
        self.target = target
        self.built_file = built_file


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DQUARVO_TESTS=OFF",
                "-DQUARVO_BENCHMARKS=OFF",
                f"-DPython3_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", ext.target, "--parallel", jobs], check=True
        )
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / ext.built_file, destination)


# Build output stays out of the sources and of the CMake preset's build tree.
BUILD_BASE = "build-python"
os.makedirs(ROOT / BUILD_BASE, exist_ok=True)

setup(
    long_description=package_description(),
    long_description_content_type="text/markdown",
    ext_modules=[CMakeExtension("quarvo._quarvo", "quarvo_py", "quarvo-py/python/quarvo/_quarvo.abi3.so")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "bdist_wheel": {"py_limited_api": "cp38"},
        "build": {"build_base": BUILD_BASE},
        "egg_info": {"egg_base": BUILD_BASE},
    },
)
