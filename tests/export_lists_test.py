"""The two libraries export their contracts and nothing else: libtelvaro.so the
functions that framework/telvaro.h declares, libcorvessa.so those of corvessa.h.

Usage: export_lists_test.py SOURCE_DIR LIBTELVARO LIBCORVESSA
"""

import re
import subprocess
import sys


def declared(header, prefix):
    """The function names that `header` declares, comments left out."""
    with open(header, encoding="utf-8") as file:
        text = re.sub(r"//[^\n]*|/\*.*?\*/", "", file.read(), flags=re.S)
    return set(re.findall(rf"\b({prefix}\w*)\s*\(", text))


def exported(library):
    """The names of the defined dynamic symbols of `library`."""
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}


def check(library, header, prefix):
    want, have = declared(header, prefix), exported(library)
    if not want:
        print(f"{header}: no {prefix}* declaration found")
        return False
    for name in sorted(have - want):
        print(f"{library} exports {name}, which {header} does not declare")
    for name in sorted(want - have):
        print(f"{library} does not export {name}, which {header} declares")
    return want == have


def main():
    source, telvaro, corvessa = sys.argv[1:4]
    results = [check(telvaro, f"{source}/framework/telvaro.h", "xn"),
               check(corvessa, f"{source}/client/corvessa.h", "Corvessa")]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
