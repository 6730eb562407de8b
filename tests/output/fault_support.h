// SPDX-License-Identifier: MIT
// What the fault tests of the built tool share: a small input and the output it gives, an input
// long enough for a write to fail part of the way, and what reads a pipe to its end. POSIX only.
#pragma once

#include <string>

#include "test_support.h"

const std::string SMALL_INPUT = "S3090000001401020304D8\n";
const std::string SMALL_OUTPUT = "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\n"
                                 "S7050000008C6E\n";

// A limit of five open descriptors, of which standard input, output and error use three, set in
// a shell of its own, as in the tests of the descriptor limit; the descriptors that the tests
// inherited are closed first.
constexpr char TWO_DESCRIPTORS_FREE[] =
    "sh -c 'exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n 5; exec \"$0\" \"$@\"' ";

using fault = scratch_directory_test;

// More than one of the writer's chunks of output, so that a write fails before the end.
std::string input_of_many_blocks();

// Everything read from descriptor until its end (or a failed read).
std::string everything_from(int descriptor);
