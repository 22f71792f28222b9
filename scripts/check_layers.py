#!/usr/bin/env python3
"""Holds the source tree to its layers: a file includes headers of its own
layer and of the layers below it, never of one above.

    io -> records -> logic -> api            the library
    recovery, sim, memcard                   on the library's layers
    tools, windows                           on recovery and the library
    tests, fuzz, bench                       on everything

The library's global state (api/library_state.h) is named by the api layer
alone: every subsystem takes the part of the state it works on as a
parameter, so no file of the lower layers, nor of the programs built on
the library, includes that header. The tests build the parts they work on
as well: among them only the entry points' own tests (tests/api), the one
reset to the state at load (tests/support/library_at_load.cpp) and the
differential road, whose transcript prints the state, include it.

    check_layers.py ROOT    prints every offending include, exits 1 if any
"""
import os
import re
import sys

# Rank of each top folder; a file may include headers of its rank or lower.
LAYERS = {
    "io": 0,
    "records": 1,
    "logic": 2,
    "api": 3,
    "recovery": 4,
    "sim": 4,
    "memcard": 4,
    "tools": 5,
    "windows": 5,
    "tests": 6,
    "fuzz": 6,
    "bench": 6,
}
STATE_HEADER = "api/library_state.h"
# Folders whose files may not name the state: the layers below the api, the
# in-memory card, and the programs built on the library.
STATE_FORBIDDEN = ("io", "records", "logic", "recovery", "sim", "memcard", "tools", "windows")
# The files of tests/ that may name the state.
STATE_IN_TESTS = ("tests/api/", "tests/support/library_at_load.cpp", "tests/differential/")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    top = path.split("/", 1)[0]
    return top if top in LAYERS else None


def offences(root):
    found = []
    for top in sorted(LAYERS):
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        included = m.group(1)
                        target = layer_of(included)
                        if target is None:
                            continue
                        if LAYERS[target] > LAYERS[top]:
                            found.append(f"{path}:{number}: {top} includes {included} of the higher layer {target}")
                        elif included == STATE_HEADER and top in STATE_FORBIDDEN:
                            found.append(f"{path}:{number}: only the api layer names the library state ({included})")
                        elif included == STATE_HEADER and top == "tests" and not path.startswith(STATE_IN_TESTS):
                            found.append(f"{path}:{number}: a test builds the parts of the state it works on ({included})")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = offences(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
