"""pip install ./python: the corvessa module alone (standard library only).

Plain setuptools, no build requirements to fetch, so it installs offline
with the distribution's setuptools. The module then finds libcorvessa.so.0
through CORVESSA_LIBRARY or the system's loader.
"""
import pathlib
import re

from setuptools import setup

# The project's version, from the CMake project beside this folder.
_CMAKE = (pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text()
_VERSION = re.search(r"project\(Corvessa VERSION ([0-9.]+)", _CMAKE).group(1)

setup(
    name="corvessa",
    version=_VERSION,
    description="Read the shared scene block of corvessa-server",
    license="Apache-2.0",
    py_modules=["corvessa"],
    python_requires=">=3.9",
)
