#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
# The layer rule of the source folders, checked over their #include lines.
#
# The library has three folders, from the top down: frame/ (the frame loops
# and the public API), cng/ (silence compression) and codec/ (the signal
# units, the tables and the shared types). A library file includes the public
# header <lbc/lbc.h> and the headers of its own folder or of the folders below
# it, each written with its folder ("codec/exc2.h"); never one above, and
# nothing outside the library. No library header is named like a public one.
# driver/, examples/ and gst/ use the library only through the public header;
# python/ (the Python package's extension) uses the public header and the
# program's units in driver/, named with their folder ("driver/lbcconvert.h").
# tests/, tools/ and bench/ sit above everything and may include any of it
# (driver/ too); neither the library nor driver/ includes them.
#
#   test_layers.py SOURCE_DIR
# Prints every include that breaks the rule and exits 1 if there is one.
import re
import sys
from pathlib import Path

LAYERS = ["frame", "cng", "codec"]  # top first
PUBLIC_ONLY = ["driver", "examples", "gst"]
WITH_DRIVER = ["python"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".c", ".cpp", ".h", ".inc"}


def includes(path):
    for number, line in enumerate(path.read_text().splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1) == "<", m.group(2)


def files(root, folder):
    # Not what a build leaves there (pip builds the Python package in python/build).
    return sorted(p for p in (root / folder).rglob("*")
                  if p.suffix in SOURCES and "build" not in p.relative_to(root).parts)


def check_library(root, public_names):
    errors = []
    for rank, folder in enumerate(LAYERS):
        for path in files(root, folder):
            where = path.relative_to(root)
            if path.suffix == ".h" and path.name in public_names:
                errors.append(f"{where}: named like the public header <lbc/{path.name}>")
            for number, angle, name in includes(path):
                top = name.split("/")[0]
                if angle:
                    if top in LAYERS or (top != "lbc" and (root / name).exists()):
                        errors.append(f"{where}:{number}: <{name}>: write a library header in quotes")
                    continue
                if top not in LAYERS:
                    errors.append(f"{where}:{number}: \"{name}\" is not a header of frame/, cng/ "
                                  "or codec/ named with its folder")
                elif not (root / name).is_file():
                    errors.append(f"{where}:{number}: \"{name}\" does not exist")
                elif LAYERS.index(top) < rank:
                    errors.append(f"{where}:{number}: \"{name}\" is in {top}/, above {folder}/ "
                                  f"({' over '.join(LAYERS)})")
    return errors


def check_public_only(root):
    errors = []
    for folder in PUBLIC_ONLY + WITH_DRIVER:
        driver = folder in WITH_DRIVER
        for path in files(root, folder):
            where = path.relative_to(root)
            for number, angle, name in includes(path):
                if angle:
                    if name.split("/")[0] in LAYERS + ["driver"]:
                        errors.append(f"{where}:{number}: <{name}>: {folder}/ uses only <lbc/lbc.h>"
                                      + (" and \"driver/...\"" if driver else ""))
                elif driver and name.startswith("driver/") and name.count("/") == 1:
                    if not (root / name).is_file():
                        errors.append(f"{where}:{number}: \"{name}\" does not exist")
                elif "/" in name or not (path.parent / name).is_file():
                    errors.append(f"{where}:{number}: \"{name}\": {folder}/ includes only its own "
                                  "headers" + (", driver/'s" if driver else "") + " and <lbc/lbc.h>")
    return errors


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test_layers.py SOURCE_DIR")
    root = Path(sys.argv[1]).resolve()
    public_names = {p.name for p in (root / "include" / "lbc").glob("*.h")}
    for folder in LAYERS + PUBLIC_ONLY + WITH_DRIVER:
        if not (root / folder).is_dir():
            sys.exit(f"{root / folder}: no such folder")
    errors = check_library(root, public_names) + check_public_only(root)
    for e in errors:
        print(e)
    if errors:
        sys.exit(1)
    print(f"layers hold: {' over '.join(f + '/' for f in LAYERS)}; "
          f"{', '.join(f + '/' for f in PUBLIC_ONLY)} use the public header only; "
          f"{', '.join(f + '/' for f in WITH_DRIVER)} the public header and driver/")


if __name__ == "__main__":
    main()
