"""Prints where, relative to the install prefix (argv[1]), this Python
finds pure modules: Debian's Python reads dist-packages, /usr/lib/python3
for the /usr prefix; other Pythons read their scheme's site-packages.
"""
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") or "/"
debian = any(path.endswith("/dist-packages") for path in sys.path)
version = f"python{sys.version_info.major}.{sys.version_info.minor}"
if debian and prefix == "/usr":
    print("lib/python3/dist-packages")
elif debian:
    print(f"lib/{version}/dist-packages")
else:
    base = "/base"
    path = sysconfig.get_path("purelib", "posix_prefix", {"base": base, "platbase": base})
    print(path[len(base) + 1:])
