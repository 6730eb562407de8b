#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs clang-tidy over the project's own sources as one build compiles them:
    run-tidy.py [BUILD_DIR...] [--cross BUILD_DIR...] [--jobs N] [--clang-tidy BINARY]
Each file is checked once per target, though the tests compile some of them into every test
program and two builds for this machine may both compile it (the first build given decides how).
The files of a cross build are parsed for its compiler's target, with that compiler's C++
library."""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKED_FOLDERS = ("src", "tests", "fuzz", "bench")


def own_sources(commands, checked):
    """The first compile command of each file in CHECKED_FOLDERS, the others left out, and those
    in checked too; adds the chosen files to checked."""
    chosen = {}
    for command in commands:
        path = os.path.normpath(os.path.join(command["directory"], command["file"]))
        folder = os.path.relpath(path, ROOT).split(os.sep)[0]
        if folder in CHECKED_FOLDERS and path not in chosen and path not in checked:
            chosen[path] = command
    checked.update(chosen)
    return list(chosen.values())


def compiler_of(command):
    return command["arguments"][0] if "arguments" in command else command["command"].split()[0]


def cross_arguments(compiler):
    """Clang's options to parse as compiler does: its target and its C++ library's headers,
    which clang does not find by itself in a MinGW installation."""
    target = subprocess.run([compiler, "-dumpmachine"], check=True, capture_output=True,
                            text=True).stdout.strip()
    listing = subprocess.run([compiler, "-xc++", "-E", "-v", "-"], input="", check=True,
                             capture_output=True, text=True).stderr.splitlines()
    start = listing.index("#include <...> search starts here:") + 1
    end = listing.index("End of search list.")
    library = [line.strip() for line in listing[start:end] if "/include/c++" in line]
    return ["--target=" + target] + ["-isystem" + os.path.normpath(folder) for folder in library]


def tidy_commands(build_dir, cross, clang_tidy, checked):
    """One clang-tidy command line per source file that build_dir compiles and that is not in
    checked, the files of another build for the same target."""
    with open(os.path.join(build_dir, "compile_commands.json")) as database:
        commands = own_sources(json.load(database), checked)
    if not commands:
        return []
    # clang-tidy finds the commands by folder, so the chosen ones go to a folder of their own.
    tidy_dir = os.path.join(build_dir, "tidy")
    os.makedirs(tidy_dir, exist_ok=True)
    with open(os.path.join(tidy_dir, "compile_commands.json"), "w") as database:
        json.dump(commands, database, indent=1)
    extra = cross_arguments(compiler_of(commands[0])) if cross else []
    tidy = [clang_tidy, "-quiet", "-p", tidy_dir] + ["--extra-arg=" + a for a in extra]
    return [tidy + [command["file"]] for command in commands]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dirs", nargs="*", metavar="BUILD_DIR")
    parser.add_argument("--cross", action="append", default=[], metavar="BUILD_DIR",
                        help="a cross build to check as well")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--clang-tidy", default="clang-tidy", help="the clang-tidy to run")
    options = parser.parse_args()

    # A file that two builds for this machine compile is checked once, as the first compiles it.
    checked = set()
    runs = [run for build_dir in options.build_dirs
            for run in tidy_commands(build_dir, False, options.clang_tidy, checked)]
    runs += [run for build_dir in options.cross
             for run in tidy_commands(build_dir, True, options.clang_tidy, set())]
    if not runs:
        sys.exit("no sources of the project in the builds' compile_commands.json")
    # The test files take longest, so they start first.
    runs.sort(key=lambda run: "/tests/" not in run[-1])
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = list(pool.map(check, runs))
    failed = [run for run, clean in zip(runs, results) if not clean]
    if failed:
        sys.exit(f"clang-tidy found faults in {len(failed)} of {len(runs)} checked files: "
                 + " ".join(os.path.relpath(run[-1], ROOT) for run in failed))
    print(f"clang-tidy: {len(runs)} checked files clean")


def check(command):
    """Runs one clang-tidy command and shows what it found; False when that was a fault."""
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # The counts of the warnings hidden in system headers say nothing.
    shown = [line for line in run.stdout.splitlines()
             if not line.endswith(" generated.") and not line.startswith("Suppressed ")
             and "-header-filter" not in line and "-system-headers" not in line]
    if shown:
        print("\n".join(shown), flush=True)
    return run.returncode == 0


if __name__ == "__main__":
    main()
