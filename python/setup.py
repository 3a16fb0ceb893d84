# SPDX-License-Identifier: BSD-2-Clause
"""Builds the Python package lbc from the repository it sits in.

The codec is compiled by the repository's own CMake build (the static
library lbc_static, with the project's flags: -ffp-contract=off and no
fast math, whatever flags pip passes) and linked into the extension
lbc._lbc together with the program's speech conversion and loss units
(driver/lbcconvert.cpp, driver/lbcloss.cpp), compiled with the same
floating-point flags. The package is built from this source tree (pip's
in-tree build): pip install --no-build-isolation --no-index ./python
"""
import os
import re
import shlex
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
FP_FLAGS = ["-fno-fast-math", "-ffp-contract=off"]


def project_version():
    """The version of the repository's CMake project, the library's own."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(lbc_codec VERSION ([0-9.]+)", text).group(1)


def pkg_config(*args):
    """pkg-config's words for soxr (the linker's -lsoxr when it is absent)."""
    try:
        out = subprocess.run(["pkg-config", *args, "soxr"], check=True, capture_output=True, text=True)
        return shlex.split(out.stdout)
    except (OSError, subprocess.CalledProcessError):
        return ["-lsoxr"] if "--libs" in args else []


class BuildWithCodec(build_ext):
    """Builds the codec's static library with CMake, then the extension."""

    def build_extensions(self):
        codec = Path(self.build_temp).resolve() / "codec"
        options = ["-DCMAKE_BUILD_TYPE=Release", "-DLBC_PROGRAM=OFF", "-DLBC_TESTS=OFF",
                   "-DLBC_BENCH=OFF", "-DLBC_TOOLS=OFF", "-DLBC_INSTALL=OFF", "-DLBC_GST=OFF"]
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(codec), *options], check=True,
                       stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(codec), "--target", "lbc_static", "-j", jobs], check=True)
        for ext in self.extensions:
            ext.extra_objects.append(str(codec / "liblbc.a"))
        super().build_extensions()


def extension():
    import pybind11

    return Extension(
        "lbc._lbc",
        sources=[str(HERE / "src" / "lbcmodule.cpp"), str(ROOT / "driver" / "lbcconvert.cpp"),
                 str(ROOT / "driver" / "lbcloss.cpp")],
        include_dirs=[pybind11.get_include(), str(ROOT / "include"), str(ROOT)],
        language="c++",
        # After pip's and Python's flags, so these hold.
        extra_compile_args=["-std=c++20", "-fvisibility=hidden", *FP_FLAGS, *pkg_config("--cflags")],
        # The codec's lbc_* functions stay inside the extension.
        extra_link_args=["-Wl,--exclude-libs,ALL", *pkg_config("--libs")],
    )


setup(
    name="lbc",
    version=project_version(),
    description="The lbc 6.3/5.3 kbit/s speech codec: numpy in and out, telephone-channel "
                "augmentation, corpora coded on a Dask cluster",
    license="BSD-2-Clause",
    packages=["lbc"],
    package_data={"lbc": ["py.typed", "*.pyi"]},
    ext_modules=[extension()],
    cmdclass={"build_ext": BuildWithCodec},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"corpus": ["soundfile", "dask", "distributed"]},
    zip_safe=False,
)
