#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time s3norm against `cp`, `cat` and GNU objcopy, and s3norm-map, on generated S-record files.

The inputs are generated from a fixed seed into a scratch folder outside the repository. Each
tool runs once as a warm-up and then the given number of times, the tools taking turns run by
run, each time once with no output file there yet (fresh) and once writing over the output of
its run before (existing), as a build that runs again does. The medians of wall time and of peak
resident memory (fresh runs) are printed in one table together with the targets they are held
to. Every s3norm run must print "Convert successful!" and write
the same bytes as its first run; otherwise the benchmark stops with an error, so that a fast but
wrong build is never reported. Other builds of s3norm given with --compare-builds take their turns
too, are held to the same bytes, and are shown side by side with the first; so is each instruction
set that the machine runs, forced in turn through the driver given with --kernel-driver (make
bench-kernels), which converts as s3norm does with that set's loops. The s3norm-map
beside --exe, where there is one, reads each input too, its report thrown away (to the null
device: its own work, not the file system's for a report that a person or a build step reads), and
is held to no slower than s3norm.

Python 3 standard library only, for Linux; peak memory is taken with GNU time (/usr/bin/time)
where it is installed.
"""

import argparse
import contextlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

SEED = 20240603
IMAGE_SIZE = 32 * 1024 * 1024
DEFAULT_RUNS = 5
WARM_UP_RUNS = 1
SUCCESS_MESSAGE = "Convert successful!"
MEGABYTE = 1_000_000
MEBIBYTE = 1024 * 1024
KIBIBYTE = 1024
LINES_PER_WRITE = 65536
COMPARE_CHUNK = 1024 * 1024
# What the benchmark's driver prints the names of the instruction sets of this machine for.
SETS_OPTION = "--sets"
# GNU time, not the shell keyword of the same name.
GNU_TIME_DIRECTORIES = "/usr/bin:/bin"

REPOSITORY = Path(__file__).resolve().parent.parent
DEFAULT_EXECUTABLE = REPOSITORY / "build" / "s3norm"


# --- Generating the inputs ---------------------------------------------------------------------

def srec_line(kind, address, address_size, data, line_end):
    """One record as bytes: count, address and data in capital hex, then the checksum."""
    count = address_size + len(data) + 1
    address_bytes = address.to_bytes(address_size, "big")
    checksum = 0xFF - ((count + sum(address_bytes) + sum(data)) & 0xFF)
    text = f"S{kind}{count:02X}{address_bytes.hex().upper()}{data.hex().upper()}{checksum:02X}"
    return text.encode("ascii") + line_end


def s3_line(address, data, line_end):
    return srec_line("3", address, 4, data, line_end)


def header_line(line_end):
    return srec_line("0", 0, 2, b"s3norm bench", line_end)


def s7_line(line_end):
    return srec_line("7", 0, 4, b"", line_end)


def write_lines(path, lines):
    """Writes an iterable of byte lines in large blocks, since `full` has two million of them."""
    with open(path, "wb") as out:
        batch = []
        for line in lines:
            batch.append(line)
            if len(batch) == LINES_PER_WRITE:
                out.write(b"".join(batch))
                batch.clear()
        out.write(b"".join(batch))


def region_lines(rng, start, size, record_size, line_end):
    data = rng.randbytes(size)
    for offset in range(0, size, record_size):
        yield s3_line(start + offset, data[offset:offset + record_size], line_end)


def generate_empty(path, rng):
    path.write_bytes(b"")


def generate_small(path, rng):
    crlf = b"\r\n"

    def lines():
        yield header_line(crlf)
        yield from region_lines(rng, 0x00000000, 2500 * 32, 32, crlf)

    write_lines(path, lines())


def generate_firmware(path, rng):
    crlf = b"\r\n"
    region = 2 * MEBIBYTE

    def lines():
        yield header_line(crlf)
        yield from region_lines(rng, 0x00000000, region, 32, crlf)
        yield from region_lines(rng, 0x01000000, region, 32, crlf)
        yield s7_line(crlf)

    write_lines(path, lines())


def scattered_lines(rng, count):
    """Records of 1 to 32 bytes at random addresses; they overlap and come in no order."""
    lines = []
    for _ in range(count):
        size = rng.randint(1, 32)
        address = rng.randrange(IMAGE_SIZE - size + 1)
        lines.append(s3_line(address, rng.randbytes(size), b"\n"))
    return lines


def generate_scattered(path, rng):
    write_lines(path, scattered_lines(rng, 400_000))


def generate_scattered20k(path, rng):
    # The same seed gives the same records, so these are the first lines of `scattered`.
    write_lines(path, scattered_lines(rng, 20_000))


def generate_full(path, rng):
    write_lines(path, region_lines(rng, 0, IMAGE_SIZE, 16, b"\n"))


# The order classes: the same records as their sorted twin, listed in another order. Each is
# timed against its twin, so that what a class costs is what its order costs alone.
ORDER_RECORD_SIZE = 32
ORDER_APPLICATION = (0x00020000, 8 * MEBIBYTE)
ORDER_BOOT_BLOCK = (0x00000000, 64 * KIBIBYTE)
ORDER_LOW_REGION = (0x00000000, 4 * MEBIBYTE)
ORDER_HIGH_REGION = (0x01000000, 4 * MEBIBYTE)
SORTED_TWIN = "-sorted"


def region_records(rng, region):
    start, size = region
    return list(region_lines(rng, start, size, ORDER_RECORD_SIZE, b"\n"))


def boot_block_last(rng):
    """An application, then the boot block below it, as a linker that lists it last gives."""
    application = region_records(rng, ORDER_APPLICATION)
    return application + region_records(rng, ORDER_BOOT_BLOCK)


def swapped_regions(rng):
    low = region_records(rng, ORDER_LOW_REGION)
    return region_records(rng, ORDER_HIGH_REGION) + low


def alternating_regions(rng):
    low = region_records(rng, ORDER_LOW_REGION)
    high = region_records(rng, ORDER_HIGH_REGION)
    return [line for pair in zip(low, high) for line in pair]


def reversed_records(rng):
    return region_records(rng, ORDER_APPLICATION)[::-1]


def random_order(rng):
    records = region_records(rng, ORDER_APPLICATION)
    rng.shuffle(records)
    return records


def record_address(line):
    return int(line[4:12], 16)


def order_generators(name, records):
    """The generators of an order class and of its sorted twin."""
    def generate(path, rng):
        write_lines(path, records(rng) + [s7_line(b"\n")])

    def generate_twin(path, rng):
        write_lines(path, sorted(records(rng), key=record_address) + [s7_line(b"\n")])

    return {name: generate, name + SORTED_TWIN: generate_twin}


ORDER_CLASSES = {
    "boot-last": boot_block_last,
    "swapped": swapped_regions,
    "alternating": alternating_regions,
    "reversed": reversed_records,
    "random": random_order,
}
# Records in one of these orders cost at most so much more than the same records sorted.
ORDER_LIMITS = {"boot-last": 1.3, "swapped": 1.3, "alternating": 1.3, "reversed": 1.5,
                "random": 1.5}

GENERATORS = {
    "empty": generate_empty,
    "small": generate_small,
    "firmware": generate_firmware,
    "scattered": generate_scattered,
    "scattered20k": generate_scattered20k,
    "full": generate_full,
}
for order_name, order_records in ORDER_CLASSES.items():
    GENERATORS.update(order_generators(order_name, order_records))

# objcopy refuses an empty file, and its time explodes on many scattered records (minutes for
# `scattered`), so it runs on these only.
OBJCOPY_INPUTS = {"small", "firmware", "scattered20k", "full"}
OBJCOPY_SKIP_REASONS = {
    "empty": "objcopy refuses an empty input",
    "scattered": "objcopy not run: its time grows much faster than linearly here",
}


# --- Running the tools -------------------------------------------------------------------------

@dataclass
class Tool:
    name: str
    # Builds the argument vector from the input and output paths.
    command: Callable[[Path, Path], list]
    # True when the tool reads standard input and writes standard output (cat).
    redirected: bool = False
    # True when the tool reads the input by its path and writes a report, not the output, on
    # standard output, which is thrown away (s3norm-map).
    reports: bool = False
    # True for a build of s3norm, whose message and output are checked.
    s3norm: bool = False


@dataclass
class Run:
    exit_status: int
    stdout: str
    stderr: str
    seconds: float
    max_rss_kib: Optional[int] = None


def run_once(tool, input_path, output_path, prefix=()):
    """Runs the tool once, prefixed by a wrapper command if one is given, and times it."""
    argv = [*prefix, *tool.command(input_path, output_path)]
    with contextlib.ExitStack() as files:
        start = time.perf_counter()
        stdin, stdout = subprocess.DEVNULL, subprocess.PIPE
        # Opened inside the timed span, as a shell's redirection opens them for the tool: over
        # an existing output, the truncation of the old content is part of the run.
        if tool.redirected:
            stdin = files.enter_context(open(input_path, "rb"))
        if tool.redirected:
            stdout = files.enter_context(open(output_path, "wb"))
        elif tool.reports:
            stdout = files.enter_context(open(os.devnull, "wb"))
        process = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        # The tool's own copies are then the last, so that what closing the output costs falls
        # inside its run too.
        for opened in (stdin, stdout):
            if hasattr(opened, "close"):
                opened.close()
        # One message line never fills a pipe, so the streams can be read before the wait.
        printed = b"" if tool.redirected or tool.reports else process.stdout.read()
        errors = process.stderr.read()
        _, status, _ = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()
    return Run(process.returncode, printed.decode(errors="replace"),
               errors.decode(errors="replace"), seconds)


def run_for_memory(tool, input_path, output_path, gnu_time, report_path):
    """Runs the tool under GNU time, which reports the peak resident memory of the tool alone.

    The ru_maxrss that os.wait4 gives for a child started from here is no use: on exec, Linux
    folds the resident size of the address space being replaced into it, so every child would
    seem to need at least as much memory as this script. GNU time is small, so its children are
    measured as they are.
    """
    run = run_once(tool, input_path, output_path, [gnu_time, "-f", "%M", "-o", str(report_path)])
    # GNU time puts a line about a failing exit status before the figure.
    run.max_rss_kib = int(report_path.read_text().split()[-1])
    return run


def same_bytes(first_path, second_path):
    with open(first_path, "rb") as first, open(second_path, "rb") as second:
        while True:
            chunk = first.read(COMPARE_CHUNK)
            if chunk != second.read(COMPARE_CHUNK):
                return False
            if not chunk:
                return True


def check_s3norm_run(run, tool, input_name):
    if run.stdout != SUCCESS_MESSAGE + "\n" or run.stderr or run.exit_status != 0:
        raise SystemExit(f"error: {tool.name} on {input_name} printed {run.stdout!r}, "
                         f"{run.stderr!r} on standard error, and exited with {run.exit_status}")


def check_s3norm_output(output_path, first_output, tool, input_name):
    if not output_path.is_file() or not same_bytes(output_path, first_output):
        raise SystemExit(f"error: {tool.name} on {input_name} wrote no output, or one that "
                         f"differs from the first run of s3norm")


def check_reference_run(run, tool, input_name):
    if run.exit_status != 0:
        raise SystemExit(f"error: {tool.name} on {input_name} exited with {run.exit_status}: "
                         f"{run.stderr.strip()}")


# The two states of the output path that every tool is timed with.
FRESH = "fresh"
EXISTING = "existing"
OUTPUT_STATES = (FRESH, EXISTING)


@dataclass
class Series:
    tool: Tool
    seconds: list = field(default_factory=list)
    # Writing over an existing output.
    existing_seconds: list = field(default_factory=list)
    max_rss_kib: list = field(default_factory=list)

    def median_seconds(self, state=FRESH):
        return statistics.median(self.seconds if state == FRESH else self.existing_seconds)

    def median_rss_mib(self):
        if not self.max_rss_kib:
            return None
        return statistics.median(self.max_rss_kib) / KIBIBYTE


def measure_input(input_name, input_path, tools, runs, work, gnu_time):
    """Warm-up, then rounds in which the tools take turns; returns one Series per tool.

    A round runs each tool once to time it, and once more under GNU time for its memory, since
    GNU time itself adds a couple of milliseconds, as much as a small input takes.
    """
    series = [Series(tool) for tool in tools]
    first_output = work / f"{input_name}.s3norm.first"
    report_path = work / "rss.txt"
    # A folder given with --work may still hold the first output of an interrupted benchmark.
    first_output.unlink(missing_ok=True)

    def checked_run(tool, measure, state=FRESH):
        output_path = work / f"{input_name}.{tool.name}.out"
        if state == FRESH:
            output_path.unlink(missing_ok=True)
        elif not output_path.exists() and not tool.reports:
            raise SystemExit(f"error: {tool.name} on {input_name} left no output to write over")
        run = measure(output_path)
        if not tool.s3norm:
            check_reference_run(run, tool, input_name)
        elif first_output.exists():
            check_s3norm_run(run, tool, input_name)
            check_s3norm_output(output_path, first_output, tool, input_name)
        else:
            check_s3norm_run(run, tool, input_name)
            shutil.copyfile(output_path, first_output)
        # A fresh run's output stays for the run over an existing output that follows it.
        if state == EXISTING:
            output_path.unlink(missing_ok=True)
        return run

    for round_number in range(WARM_UP_RUNS + runs):
        for entry in series:
            tool = entry.tool
            timed = checked_run(tool, lambda out: run_once(tool, input_path, out))
            over_existing = checked_run(tool, lambda out: run_once(tool, input_path, out),
                                        EXISTING)
            memory = None
            if gnu_time:
                memory = checked_run(tool, lambda out: run_for_memory(
                    tool, input_path, out, gnu_time, report_path))
                (work / f"{input_name}.{tool.name}.out").unlink(missing_ok=True)
            if round_number >= WARM_UP_RUNS:
                entry.seconds.append(timed.seconds)
                entry.existing_seconds.append(over_existing.seconds)
                if memory:
                    entry.max_rss_kib.append(memory.max_rss_kib)
    first_output.unlink()
    report_path.unlink(missing_ok=True)
    return series


# --- Reporting ---------------------------------------------------------------------------------

@dataclass
class Result:
    input_name: str
    input_bytes: int
    series: dict
    note: str = ""

    def seconds(self, tool_name, state=FRESH):
        entry = self.series.get(tool_name)
        return entry.median_seconds(state) if entry else None

    def rss_mib(self, tool_name):
        entry = self.series.get(tool_name)
        return entry.median_rss_mib() if entry else None


def print_builds(results, build_names):
    """Each build's medians beside those of the first, s3norm."""
    print("\nbuilds side by side: medians, and each build's time / s3norm's")
    print(f"{'input':<19}{'build':<15}{'fresh ms':>10}{'existing ms':>13}"
          f"{'fresh x':>9}{'existing x':>12}")
    for result in results:
        label = result.input_name
        for name in build_names:
            times = [result.seconds(name, state) for state in OUTPUT_STATES]
            ratios = [quotient(result.seconds(name, state), result.seconds("s3norm", state))
                      for state in OUTPUT_STATES]
            print(f"{label:<19}{name:<15}{times[0] * 1000:>10.1f}{times[1] * 1000:>13.1f}"
                  f"{ratios[0]:>9.2f}{ratios[1]:>12.2f}")
            label = ""


def print_table(results, tool_names):
    print(f"{'input':<19}{'MB':>7}  {'tool':<12}{'output':<10}{'wall ms':>9}{'MB/s':>7}"
          f"{'RSS MiB':>9}{'s3norm time / this':>20}")
    for result in results:
        label = [result.input_name, f"{result.input_bytes / MEGABYTE:.2f}"]
        for name in tool_names:
            entry = result.series.get(name)
            if entry is None:
                continue
            for state in OUTPUT_STATES:
                ours = result.seconds("s3norm", state)
                seconds = entry.median_seconds(state)
                rate = (f"{result.input_bytes / MEGABYTE / seconds:.0f}" if result.input_bytes
                        else "-")
                rss = entry.median_rss_mib() if state == FRESH else None
                rss_text = "-" if rss is None else f"{rss:.1f}"
                ratio = "" if entry.tool.s3norm else f"{ours / seconds:.2f}"
                tool_label = name if state == FRESH else ""
                print(f"{label[0]:<19}{label[1]:>7}  {tool_label:<12}{state:<10}"
                      f"{seconds * 1000:>9.1f}{rate:>7}{rss_text:>9}{ratio:>20}")
                label = ["", ""]
        if result.note:
            print(f"{'':<28}({result.note})")


@dataclass
class Target:
    text: str
    value: Optional[float]
    limit: float
    at_most: bool
    unit: str = "x"

    def verdict(self):
        if self.value is None:
            return "n/a"
        # Judged on the value as printed, so that "1.30x" never fails a target of 1.3x.
        shown = round(self.value, 2)
        passed = shown <= self.limit if self.at_most else shown >= self.limit
        return "PASS" if passed else "FAIL"


def quotient(top, bottom):
    return None if top is None or bottom is None else top / bottom


def difference(first, second):
    return None if first is None or second is None else first - second


def targets(by_name):
    """The targets, each a value from this run and the bound it must keep."""
    def seconds(input_name, tool_name, state=FRESH):
        result = by_name.get(input_name)
        return result.seconds(tool_name, state) if result else None

    def rss(input_name, tool_name):
        result = by_name.get(input_name)
        return result.rss_mib(tool_name) if result else None

    def floor_target(name, limit, state=FRESH):
        text = f"{name}: s3norm time / cp time" + (", both over existing output"
                                                    if state == EXISTING else "")
        return Target(text, quotient(seconds(name, "s3norm", state), seconds(name, "cp", state)),
                      limit, True)

    def order_target(name):
        twin = name + SORTED_TWIN
        return Target(f"{name}: s3norm time / on {twin}",
                      quotient(seconds(name, "s3norm"), seconds(twin, "s3norm")),
                      ORDER_LIMITS[name], True)

    def peer_target(name, factor, peer_input=None):
        peer_input = peer_input or name
        text = f"{name}: objcopy time" + (f" on {peer_input}" if peer_input != name else "")
        return Target(f"{text} / s3norm time",
                      quotient(seconds(peer_input, "objcopy"), seconds(name, "s3norm")),
                      factor, False)

    map_ratios = [(quotient(seconds(name, "s3norm-map"), seconds(name, "s3norm")), name)
                  for name in by_name if seconds(name, "s3norm-map")]
    slowest_map, slowest_map_name = max(map_ratios, default=(None, "-"))
    measured_rss = [(rss(name, "s3norm"), name) for name in by_name if rss(name, "s3norm")]
    largest_rss, largest_name = max(measured_rss, default=(None, "-"))
    return [
        floor_target("full", 1.3),
        floor_target("firmware", 1.3),
        floor_target("scattered20k", 3.5),
        floor_target("small", 1.3),
        floor_target("scattered", 5),
        # Over an existing output the file system writes the new data out at the rename.
        floor_target("full", 1.9, EXISTING),
        *(order_target(name) for name in ORDER_CLASSES),
        peer_target("full", 8),
        peer_target("firmware", 6),
        peer_target("small", 1.8),
        peer_target("empty", 1.3, peer_input="small"),
        Target(f"every input: s3norm-map time / s3norm time (largest: {slowest_map_name})",
               slowest_map, 1, True),
        Target(f"every input: s3norm peak RSS (largest: {largest_name})", largest_rss, 40, True,
               " MiB"),
        Target("small: s3norm peak RSS - cat peak RSS",
               difference(rss("small", "s3norm"), rss("small", "cat")), 4, True, " MiB"),
    ]


def print_targets(found):
    print("\ntargets (fresh outputs unless said otherwise; n/a: an input or a tool was not run)")
    for target in found:
        value = "-" if target.value is None else f"{target.value:.2f}{target.unit}"
        bound = ("<= " if target.at_most else ">= ") + f"{target.limit:g}{target.unit}"
        print(f"  {target.verdict():<5} {target.text:<60}{value:>10}   (target {bound})")


# --- Command line ------------------------------------------------------------------------------

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", type=Path, default=DEFAULT_EXECUTABLE,
                        help="the s3norm executable (default: build/s3norm)")
    parser.add_argument("--runs", type=int, default=DEFAULT_RUNS,
                        help=f"timed runs per tool and input after {WARM_UP_RUNS} warm-up "
                             f"(default {DEFAULT_RUNS})")
    parser.add_argument("--inputs", default=",".join(GENERATORS),
                        help=f"comma-separated inputs to run (default: {','.join(GENERATORS)})")
    parser.add_argument("--compare-builds", nargs="+", default=[], metavar="NAME=EXE",
                        help="other builds of s3norm to time beside --exe, each named NAME")
    parser.add_argument("--kernel-driver", type=Path, metavar="DRIVER",
                        help="the benchmark's driver (build/kernel_driver): each instruction set "
                             "that it finds on this machine is timed as a build named after it")
    parser.add_argument("--work", type=Path,
                        help="scratch folder for inputs and outputs, kept afterwards "
                             "(default: a temporary folder, removed at the end)")
    arguments = parser.parse_args()
    arguments.inputs = [name for name in arguments.inputs.split(",") if name]
    unknown = [name for name in arguments.inputs if name not in GENERATORS]
    if unknown or not arguments.inputs:
        parser.error(f"choose inputs among {', '.join(GENERATORS)}")
    if arguments.runs < 1:
        parser.error("--runs must be at least 1")
    if not (arguments.exe.is_file() and os.access(arguments.exe, os.X_OK)):
        parser.error(f"{arguments.exe} is not an executable; build it first (make build)")
    builds = {}
    for given in arguments.compare_builds:
        name, separator, executable = given.partition("=")
        if not separator or not name or name in builds or name in TOOL_NAMES:
            parser.error(f"--compare-builds takes NAME=EXE, each NAME once and none of "
                         f"{', '.join(TOOL_NAMES)}: {given}")
        if not (Path(executable).is_file() and os.access(executable, os.X_OK)):
            parser.error(f"{executable} is not an executable; build it first")
        builds[name] = [Path(executable).resolve()]
    if arguments.kernel_driver:
        add_forced_sets(parser, arguments.kernel_driver, builds)
    arguments.compare_builds = builds
    if arguments.work:
        work = arguments.work.resolve()
        if work == REPOSITORY or REPOSITORY in work.parents:
            parser.error("--work must lie outside the repository")
    return arguments


def add_forced_sets(parser, driver, builds):
    """Adds to builds a run of driver for each instruction set that it finds on this machine."""
    if not (driver.is_file() and os.access(driver, os.X_OK)):
        parser.error(f"{driver} is not an executable; build it first (make bench-kernels)")
    driver = driver.resolve()
    listing = subprocess.run([str(driver), SETS_OPTION], capture_output=True, text=True,
                             check=False)
    names = listing.stdout.split()
    if listing.returncode != 0 or not names:
        parser.error(f"{driver} {SETS_OPTION} named no instruction set: {listing.stderr.strip()}")
    for name in names:
        if name in builds or name in TOOL_NAMES:
            parser.error(f"the instruction set {name} takes the name of another build or tool")
        builds[name] = [driver, name]


def s3norm_tool(name, command_prefix):
    """A build of s3norm, run as command_prefix followed by the input and the output."""
    return Tool(name, lambda source, target: [*map(str, command_prefix), str(source),
                                              str(target)], s3norm=True)


# The tools that every benchmark runs, whose names the compared builds cannot take.
TOOL_NAMES = ("s3norm", "cp", "cat", "objcopy", "s3norm-map")


def build_tools(executable, objcopy, builds):
    tools = [
        s3norm_tool("s3norm", [executable]),
        *(s3norm_tool(name, prefix) for name, prefix in builds.items()),
        # The floor: cp copies inside the kernel, without the data ever reaching the process.
        Tool("cp", lambda source, target: ["cp", str(source), str(target)]),
        # cat gets its standard streams opened on the files, so that no shell is timed.
        Tool("cat", lambda source, target: ["cat"], redirected=True),
    ]
    mapper = executable.parent / "s3norm-map"
    if mapper.is_file() and os.access(mapper, os.X_OK):
        tools.append(Tool("s3norm-map", lambda source, target: [str(mapper), str(source)],
                          reports=True))
    if objcopy:
        tools.append(Tool("objcopy", lambda source, target: [
            objcopy, "-I", "srec", "-O", "srec", "--srec-len=16", "--srec-forceS3",
            str(source), str(target)]))
    return tools


def objcopy_note(input_name, objcopy):
    if not objcopy:
        return "objcopy not found: install binutils to compare with it"
    return OBJCOPY_SKIP_REASONS.get(input_name, "")


def main():
    arguments = parse_arguments()
    objcopy = shutil.which("objcopy")
    gnu_time = shutil.which("time", path=GNU_TIME_DIRECTORIES)
    tools = build_tools(arguments.exe.resolve(), objcopy, arguments.compare_builds)
    if arguments.work:
        arguments.work.mkdir(parents=True, exist_ok=True)
        work = arguments.work.resolve()
    else:
        work = Path(tempfile.mkdtemp(prefix="s3norm-bench-"))

    results = []
    try:
        for name in arguments.inputs:
            print(f"{name}: generating and running ...", file=sys.stderr, flush=True)
            input_path = work / f"{name}.s19"
            GENERATORS[name](input_path, random.Random(SEED))
            chosen = [tool for tool in tools if tool.name != "objcopy" or name in OBJCOPY_INPUTS]
            series = measure_input(name, input_path, chosen, arguments.runs, work, gnu_time)
            results.append(Result(name, input_path.stat().st_size,
                                  {entry.tool.name: entry for entry in series},
                                  objcopy_note(name, objcopy)))
    finally:
        if not arguments.work:
            shutil.rmtree(work)

    print(f"\n{arguments.exe}: medians of {arguments.runs} runs after {WARM_UP_RUNS} warm-up, "
          f"tools taking turns; MB = 10^6 bytes of input")
    if not gnu_time:
        print("GNU time (/usr/bin/time) not found: peak resident memory not measured")
    print()
    print_table(results, [tool.name for tool in tools])
    if arguments.compare_builds:
        print_builds(results, list(arguments.compare_builds))
    print_targets(targets({result.input_name: result for result in results}))


if __name__ == "__main__":
    main()
