#!/usr/bin/env python3
"""The layer check over small planted trees: each case plants one file with
one include and says whether the check must report it."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

# (file planted, header it includes, whether the check reports it)
CASES = [
    ("io/sector_io.cpp", "io/platform.h", False),
    ("io/sector_io.cpp", "records/layout.h", True),
    ("records/block_format.h", "io/sectors.h", False),
    ("records/block_format.h", "logic/stream/block_cursor.h", True),
    ("logic/stream/block_cursor.cpp", "records/block_format.h", False),
    ("logic/discovery/bounds.h", "api/library_handle.h", True),
    ("logic/playback/session.cpp", "api/library_state.h", True),
    ("api/entry_points.cpp", "api/library_state.h", False),
    ("api/entry_points.cpp", "logic/playback/session.h", False),
    ("api/library_state.h", "recovery/recover.h", True),
    ("recovery/recover.cpp", "tools/kovcard/recording.h", True),
    ("recovery/recover.cpp", "logic/stream/block_cursor.h", False),
    ("recovery/recover.cpp", "api/library_state.h", True),
    ("memcard/write_rules.h", "api/library_state.h", True),
    ("tools/kovcard/recording.cpp", "recovery/recover.h", False),
    ("tools/kovcard/recording.cpp", "tests/memdev/mem_device.h", True),
    ("tests/api/entry_points_test.cpp", "api/library_state.h", False),
    ("tests/support/library_at_load.cpp", "api/library_state.h", False),
    ("tests/differential/road.cpp", "api/library_state.h", False),
    ("tests/logic/catalogue/queries_test.cpp", "api/library_state.h", True),
    ("tests/support/own_discovery.h", "api/library_state.h", True),
    ("fuzz/fuzz_viewer.cpp", "tools/kovcard/recording.h", False),
    # Headers outside the layered folders (the system's, third parties') are not judged.
    ("io/posix_device.cpp", "gtest/gtest.h", False),
]


def run_check(root):
    r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    failures = 0
    for path, header, reported in CASES:
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full))
            with open(full, "w") as f:
                f.write('#include <cstdint>\n\n#include "%s"\n' % header)
            code, out = run_check(root)
            want = 1 if reported else 0
            if code != want or (reported and ("%s:3:" % path) not in out):
                print("FAIL %s including %s: exit %d, output %r" % (path, header, code, out))
                failures += 1
    # Everything reported at once, one line each, in a tree with two faults
    # and clean files around them.
    with tempfile.TemporaryDirectory() as root:
        files = {
            "io/a.cpp": '#include "logic/x.h"\n',
            "io/b.cpp": '#include "io/a.h"\n',
            "records/c.h": '// #include "api/kov_lib.h" in a comment is no include\n',
            "logic/d.cpp": '#include "records/c.h"\n#include "api/library_state.h"\n',
        }
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        code, out = run_check(root)
        lines = sorted(out.splitlines())
        if code != 1 or len(lines) != 2 or not lines[0].startswith("io/a.cpp:1:") or \
                not lines[1].startswith("logic/d.cpp:2:"):
            print("FAIL two planted faults: exit %d, output %r" % (code, out))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
