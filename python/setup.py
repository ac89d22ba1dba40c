"""Builds the extension over the C library of the checkout this directory
is in.

The library is linked in statically, so the installed package needs nothing
but the interpreter. It comes from one of two places:
- by default, CMake builds the target branchconv_static of the parent tree
  (tests and benchmarks off) in a directory under setuptools' build_temp,
  which later builds reuse;
- with BRANCHCONV_PREFIX set, the library installed under that prefix by
  `cmake --install`: include/branchconv/branchconv.h and libbranchconv.a in
  lib/, lib64/ or lib/<multiarch>/.
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: at most 6).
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
TREE = HERE.parent
TREE_HEADER = TREE / "filter" / "include" / "branchconv" / "branchconv.h"


def header_version(header):
    text = header.read_text(encoding="utf-8")
    match = re.search(r'^#define BRANCHCONV_VERSION_STRING "([0-9.]+)"', text, re.M)
    if match is None:
        sys.exit(f"no BRANCHCONV_VERSION_STRING in {header}")
    return match.group(1)


def installed_library(prefix):
    prefix = Path(prefix).resolve()
    header = prefix / "include" / "branchconv" / "branchconv.h"
    if not header.is_file():
        sys.exit(f"BRANCHCONV_PREFIX={prefix}: no include/branchconv/branchconv.h there")
    for libdir in [prefix / "lib", prefix / "lib64", *sorted((prefix / "lib").glob("*-*-*"))]:
        library = libdir / "libbranchconv.a"
        if library.is_file():
            return prefix / "include", library
    sys.exit(f"BRANCHCONV_PREFIX={prefix}: no libbranchconv.a in lib/, lib64/ or lib/<multiarch>/")


class BuildWithLibrary(build_ext):
    def build_library(self):
        if not TREE_HEADER.is_file():
            sys.exit(
                f"{TREE_HEADER} not found: build from a checkout of branchconv, "
                "or set BRANCHCONV_PREFIX to an installed library"
            )
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("cmake not found: install it, or set BRANCHCONV_PREFIX")
        build = Path(self.build_temp).resolve() / "library"
        if not (build / "CMakeCache.txt").is_file():
            configure = [cmake, "-S", str(TREE), "-B", str(build),
                         "-DCMAKE_BUILD_TYPE=Release",
                         "-DBRANCHCONV_TESTS=OFF", "-DBRANCHCONV_BENCH=OFF"]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
            subprocess.run(configure, check=True)
        env = dict(os.environ)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.run([cmake, "--build", str(build), "--target", "branchconv_static"],
                       check=True, env=env)
        return TREE_HEADER.parent.parent, build / "libbranchconv.a"

    def build_extension(self, ext):
        prefix = os.environ.get("BRANCHCONV_PREFIX")
        include, library = installed_library(prefix) if prefix else self.build_library()
        ext.include_dirs.insert(0, str(include))
        ext.extra_objects.append(str(library))
        ext.depends.append(str(library))
        super().build_extension(ext)


def package_version():
    if TREE_HEADER.is_file():
        return header_version(TREE_HEADER)
    prefix = os.environ.get("BRANCHCONV_PREFIX")
    if prefix:
        return header_version(installed_library(prefix)[0] / "branchconv" / "branchconv.h")
    sys.exit("build from a checkout of branchconv, or set BRANCHCONV_PREFIX")


setup(
    name="branchconv",
    version=package_version(),
    description="Branch operands of machine code converted for better compression, and back",
    long_description=(HERE / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    python_requires=">=3.8",
    package_dir={"": "src"},
    packages=["branchconv"],
    package_data={"branchconv": ["py.typed", "__init__.pyi"]},
    ext_modules=[
        Extension(
            "branchconv._branchconv",
            sources=["src/branchconv/_branchconv.c"],
            define_macros=[("BRANCHCONV_STATIC", None)],
            extra_compile_args=["-std=c99", "-Wall", "-Wextra", "-Wpedantic"]
            if os.name != "nt" else [],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
    zip_safe=False,
)
