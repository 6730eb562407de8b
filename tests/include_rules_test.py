#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Shows that the include check fails on each kind of breach: copies src/ and ARCHITECTURE.md,
makes one breach in the copy, and expects the check to exit with 1 and name it; the untouched
copy must pass. Python 3 standard library only.
    include_rules_test.py SOURCE_DIR"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# (name, file in src/, the line to add, where: "end" or after which include, what the check says)
BREACHES = [
    ("include_into_a_folder_above", "kernels/hex_kernel_table.h",
     '#include "conversion/memory_image.h"', "end", "whose folder lies above its own"),
    ("relative_include_into_a_folder_above", "kernels/step_inlining.h",
     '#include "../platform/path_char.h"', "end", "whose folder lies above its own"),
    ("include_of_a_sibling_folder", "output/posix/run_message_posix.cpp",
     '#include "output/windows/output_place_windows.h"', "end", "of a sibling folder"),
    ("two_units_including_each_other", "conversion/s3_loader.h",
     '#include "conversion/s3_loader_loop.h"', "end", "reaches itself"),
    ("a_loop_of_three_units", "kernels/record_format.h", '#include "kernels/hex_field_loop.h"',
     "end", "reaches itself"),
    ("shared_header_first_included_in_a_region", "instruction_sets/instruction_set_table.cpp",
     '#include "platform/image_pages.h"', '#include "instruction_sets/target_region_begin.h"',
     "is first included inside the target region"),
    ("file_in_a_folder_of_no_layer", "extra/helper.h", "#pragma once", "new",
     "which the folder table does not name"),
]


def run_check(root, checker):
    return subprocess.run([sys.executable, str(checker), str(root)], capture_output=True,
                          text=True)


def copy_of(source, into):
    shutil.copytree(source / "src", into / "src")
    shutil.copy(source / "ARCHITECTURE.md", into / "ARCHITECTURE.md")


def add_line(path, line, where):
    if where == "new":
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(line + "\n", encoding="utf-8")
        return
    lines = path.read_text(encoding="utf-8").splitlines()
    at = len(lines) if where == "end" else lines.index(where) + 1
    lines.insert(at, line)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main():
    source = Path(sys.argv[1]).resolve()
    checker = source / "cmake" / "check-includes.py"
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        untouched = Path(scratch) / "untouched"
        copy_of(source, untouched)
        if run_check(untouched, checker).returncode != 0:
            failures.append("untouched: the check fails on a tree that keeps the rules")
        for name, file_name, line, where, expected in BREACHES:
            root = Path(scratch) / name
            copy_of(source, root)
            add_line(root / "src" / file_name, line, where)
            result = run_check(root, checker)
            if result.returncode != 1 or expected not in result.stdout:
                failures.append(f"{name}: exit {result.returncode}, expected 1 and "
                                f"\"{expected}\"; printed:\n{result.stdout}{result.stderr}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"the check finds each of {len(BREACHES)} breaches and passes the untouched tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
