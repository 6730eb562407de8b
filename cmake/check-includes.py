#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the includes of src/ to the rules of ARCHITECTURE.md.

- Folders: a file includes only files of its own folder and of the folders below it in the
  folder table, however the include is spelt (from src/, or relative, as "../name.h"). A
  folder inside a folder of the table (src/output/posix/) belongs to it, and includes nothing
  of its sibling folders (src/output/windows/).
- Units: no unit (a source and its header, the same path and stem) reaches itself through the
  includes of others, so that no two units include each other, nor any longer loop.
- Target regions: between target_region_begin.h and target_region_end.h, an instruction set's
  file first includes nothing but its own kernel, the role loops (*_loop.h) and
  instruction_set_maker.h; everything that those include, it has included before the
  region opens, so that no code shared with other files is compiled for the region's target.

Prints each breach and exits with 1 when there is one. Python 3 standard library only.
"""

import fnmatch
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
REGION_BEGIN = "target_region_begin.h"
REGION_END = "target_region_end.h"
# The files whose code lies in unnamed namespaces, compiled anew in every region.
REGION_HEADERS = ("*_loop.h", "instruction_set_maker.h")


def table_rows(architecture, heading):
    """The rows of the first table under heading, split into cells, without the header."""
    text = architecture.read_text(encoding="utf-8")
    if f"\n## {heading}" not in text:
        return []
    section = text.split(f"\n## {heading}", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("|")][2:]
    return [row.split("|") for row in rows]


def read_folders(architecture):
    """The rank of each folder of src/ that the folder table names, 0 for the top row, by its
    path inside src/ ("" for src/ itself)."""
    ranks = {}
    for rank, cells in enumerate(table_rows(architecture, "Folders")):
        for folder in re.findall(r"`src/([^`]*)`", cells[1]):
            ranks.setdefault(folder.rstrip("/"), rank)
    return ranks


def base_name(name):
    return name.rsplit("/", 1)[-1]


def folder_of(name):
    return name.rsplit("/", 1)[0] if "/" in name else ""


def includes_of(path, sources, names):
    """The includes of a file in order: (name, quoted), a quoted include of a file of src/ by
    its path inside src/, found beside the including file first, as the preprocessor does."""
    found = []
    for line in path.read_text(encoding="utf-8").splitlines():
        match = INCLUDE.match(line)
        if not match:
            continue
        included, quoted = match.group(2), match.group(1) == '"'
        if quoted:
            for base in (path.parent, sources):
                candidate = (base / included).resolve()
                if candidate.is_file() and candidate.is_relative_to(sources.resolve()):
                    relative = candidate.relative_to(sources.resolve()).as_posix()
                    if relative in names:
                        included = relative
                        break
        found.append((included, quoted))
    return found


def matches(name, patterns):
    return any(fnmatch.fnmatch(base_name(name), pattern) for pattern in patterns)


def reached_from(name, graph):
    """Every file of src/ that name includes, directly or through others."""
    seen, todo = set(), [name]
    while todo:
        for included, quoted in graph.get(todo.pop(), []):
            if quoted and included in graph and included not in seen:
                seen.add(included)
                todo.append(included)
    return seen


def layer_of(name, ranks):
    """The folder of the table that name's file lies in, or lies in a folder of; None where the
    table names neither (src/ itself holds no folders of its own)."""
    folder = folder_of(name)
    while folder not in ranks and "/" in folder:
        folder = folder_of(folder)
    return folder if folder in ranks else None


def check_folders(graph, ranks):
    breaches = []
    if not ranks:
        return breaches
    for name, included in sorted(graph.items()):
        layer = layer_of(name, ranks)
        if layer is None:
            breaches.append(f"{name} lies in src/{folder_of(name)}, which the folder table does "
                            "not name")
            continue
        for header, quoted in included:
            header_layer = layer_of(header, ranks)
            if not quoted or header not in graph or header_layer is None:
                continue
            if ranks[header_layer] < ranks[layer]:
                breaches.append(f"{name} includes {header}, whose folder lies above its own")
            elif (header_layer == layer and folder_of(name) != layer and
                  folder_of(header) not in (layer, folder_of(name))):
                breaches.append(f"{name} includes {header}, of a sibling folder")
    return breaches


def unit_of(name):
    return name.rsplit(".", 1)[0]


def check_units(graph):
    """Each loop among the units, named once by the unit it starts from."""
    units = {}
    for name, included in graph.items():
        units.setdefault(unit_of(name), set()).update(
            unit_of(header) for header, quoted in included
            if quoted and header in graph and unit_of(header) != unit_of(name))
    breaches = []
    for unit in sorted(units):
        seen, todo = set(), list(units[unit])
        while todo:
            other = todo.pop()
            if other in seen:
                continue
            seen.add(other)
            todo.extend(units.get(other, ()))
        if unit in seen:
            breaches.append(f"{unit} reaches itself through the units that it includes")
    return breaches


def check_region(name, graph):
    """Walks name's includes as the preprocessor would, each header once (#pragma once)."""
    own_kernel = "hex_kernel_" + base_name(name)[len("instruction_set_"):-len(".cpp")] + ".h"
    allowed = (own_kernel, *REGION_HEADERS)
    breaches, seen = [], set()
    state = {"open": False, "opened": False}

    def walk(file_name):
        for header, quoted in graph.get(file_name, []):
            if base_name(header) == REGION_BEGIN:
                if state["open"]:
                    breaches.append(f"{name}: a second region opens inside the first")
                state["open"] = state["opened"] = True
                continue
            if base_name(header) == REGION_END:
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
    built = any(base_name(header) == "instruction_set_maker.h"
                for header in reached_from(name, graph))
    if built and not state["opened"]:
        breaches.append(f"{name}: builds an instruction set outside a target region")
    return breaches


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    sources = root / "src"
    paths = sorted(path for path in sources.rglob("*") if path.suffix in (".h", ".cpp"))
    names = {path.relative_to(sources).as_posix() for path in paths}
    graph = {path.relative_to(sources).as_posix(): includes_of(path, sources, names)
             for path in paths}
    architecture = root / "ARCHITECTURE.md"
    breaches = check_folders(graph, read_folders(architecture))
    breaches.extend(check_units(graph))
    for name in sorted(graph):
        if fnmatch.fnmatch(base_name(name), "instruction_set_*.cpp"):
            breaches.extend(check_region(name, graph))
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"{len(breaches)} include(s) break the rules of ARCHITECTURE.md")
        return 1
    print(f"the includes of {len(graph)} files keep to the folders, the units and the target "
          "regions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
