#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the includes of src/ to the rules of ARCHITECTURE.md.

- Levels: a file of the level table includes only files of its own level and of those above it,
  and the loader's and the writer's files never reach the in-order conversion's, not even
  through another header.
- Target regions: between target_region_begin.h and target_region_end.h, an instruction set's
  file first includes nothing but its own kernel, the role loops (*_loop.h) and
  instruction_set_from_kernel.h; everything that those include, it has included before the
  region opens, so that no code shared with other files is compiled for the region's target.

Prints each breach and exits with 1 when there is one. Python 3 standard library only.
"""

import fnmatch
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
BRACES = re.compile(r"\{([^{}]*)\}")
REGION_BEGIN = "target_region_begin.h"
REGION_END = "target_region_end.h"
# The files whose code lies in unnamed namespaces, compiled anew in every region.
REGION_HEADERS = ("*_loop.h", "instruction_set_from_kernel.h")
# Each role's files, and those of the roles that it must never reach.
ROLE_FILES = {
    "loader": ("s3_loader*", "instruction_set_load.h"),
    "writer": ("block_writer*", "instruction_set_write.h"),
}
IN_ORDER_FILES = ("in_order_conversion*", "instruction_set_in_order.h")


def expand_braces(pattern):
    match = BRACES.search(pattern)
    if not match:
        return [pattern]
    head, tail = pattern[:match.start()], pattern[match.end():]
    return [name for choice in match.group(1).split(",")
            for name in expand_braces(head + choice + tail)]


def read_levels(architecture, names):
    """The level of each file of src/ that the table names, 0 for the top row."""
    text = architecture.read_text(encoding="utf-8")
    section = text.split("\n## Levels", 1)[1].split("\n## ", 1)[0]
    levels = {}
    rows = [line for line in section.splitlines() if line.startswith("|")][2:]
    for level, row in enumerate(rows):
        cells = row.split("|")
        for pattern in re.findall(r"`([^`]+)`", cells[2]):
            for expanded in expand_braces(pattern):
                for name in fnmatch.filter(names, expanded.replace(".*", ".[ch]*")):
                    levels.setdefault(name, level)
    return levels, [row.split("|")[1].strip() for row in rows]


def includes_of(path):
    """The includes of a file in order: (name, quoted)."""
    found = []
    for line in path.read_text(encoding="utf-8").splitlines():
        match = INCLUDE.match(line)
        if match:
            found.append((match.group(2), match.group(1) == '"'))
    return found


def matches(name, patterns):
    return any(fnmatch.fnmatch(name, pattern) for pattern in patterns)


def reached_from(name, graph):
    """Every file of src/ that name includes, directly or through others."""
    seen, todo = set(), [name]
    while todo:
        for included, quoted in graph.get(todo.pop(), []):
            if quoted and included in graph and included not in seen:
                seen.add(included)
                todo.append(included)
    return seen


def check_levels(graph, levels, level_names):
    breaches = []
    for name, included in sorted(graph.items()):
        for header, quoted in included:
            if quoted and name in levels and header in levels and levels[header] > levels[name]:
                breaches.append(f"{name} ({level_names[levels[name]]}) includes {header}, which "
                                f"lies below it ({level_names[levels[header]]})")
    for role, patterns in ROLE_FILES.items():
        for name in sorted(graph):
            if not matches(name, patterns):
                continue
            for header in sorted(reached_from(name, graph)):
                if matches(header, IN_ORDER_FILES):
                    breaches.append(f"{name} ({role}) reaches the in-order conversion's {header}")
    return breaches


def check_region(name, graph):
    """Walks name's includes as the preprocessor would, each header once (#pragma once)."""
    own_kernel = "hex_kernel_" + name[len("instruction_set_"):-len(".cpp")] + ".h"
    allowed = (own_kernel, *REGION_HEADERS)
    breaches, seen = [], set()
    state = {"open": False, "opened": False}

    def walk(file_name):
        for header, quoted in graph.get(file_name, []):
            if header == REGION_BEGIN:
                if state["open"]:
                    breaches.append(f"{name}: a second region opens inside the first")
                state["open"] = state["opened"] = True
                continue
            if header == REGION_END:
                if not state["open"]:
                    breaches.append(f"{name}: a region closes that never opened")
                state["open"] = False
                continue
            key = (header, quoted)
            if key in seen:
                continue
            seen.add(key)
            if state["open"] and not matches(header, allowed):
                shown = f'"{header}"' if quoted else f"<{header}>"
                breaches.append(f"{name}: {shown} is first included inside the target region"
                                f" (through {file_name})")
            if quoted:
                walk(header)

    walk(name)
    if state["open"]:
        breaches.append(f"{name}: the target region is never closed")
    if "instruction_set_from_kernel.h" in reached_from(name, graph) and not state["opened"]:
        breaches.append(f"{name}: builds an instruction set outside a target region")
    return breaches


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    sources = root / "src"
    graph = {path.name: includes_of(path) for path in sorted(sources.iterdir())
             if path.suffix in (".h", ".cpp")}
    levels, level_names = read_levels(root / "ARCHITECTURE.md", list(graph))
    breaches = check_levels(graph, levels, level_names)
    for name in sorted(graph):
        if fnmatch.fnmatch(name, "instruction_set_*.cpp"):
            breaches.extend(check_region(name, graph))
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"{len(breaches)} include(s) break the rules of ARCHITECTURE.md")
        return 1
    print(f"the includes of {len(graph)} files keep to the levels and the target regions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
