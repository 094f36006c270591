"""pip install ./python: the corvessa module alone (standard library only).

Plain setuptools, no build requirements to fetch, so it installs offline
with the distribution's setuptools. The module then finds libcorvessa.so.0
through CORVESSA_LIBRARY or the system's loader.
"""
from setuptools import setup

setup(
    name="corvessa",
    version="0.1.0",  # the project's version (CMakeLists.txt); the install test compares them
    description="Read the shared scene block of corvessa-server",
    license="Apache-2.0",
    py_modules=["corvessa"],
    python_requires=">=3.9",
)
