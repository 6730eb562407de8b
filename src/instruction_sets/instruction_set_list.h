// SPDX-License-Identifier: MIT
// The one list of instruction sets, fastest first, as CMakeLists.txt gives it
// (S3NORM_EACH_INSTRUCTION_SET, in the header that it writes): the chooser takes the first that
// this build holds and this processor runs, and the tests, the fuzz targets and the benchmark's
// driver walk the same list. The last, the table kernel's, runs everywhere and is the reference.
#pragma once

#include "instruction_set_names.h"
#include "instruction_sets/instruction_set.h"

// Each instruction set's file, instruction_set_NAME.cpp, defines NAME_instruction_set(), which
// returns nullptr where this build leaves the set out or this processor cannot run it.

#define S3NORM_DECLARE_INSTRUCTION_SET(NAME) const instruction_set* NAME##_instruction_set();
S3NORM_EACH_INSTRUCTION_SET(S3NORM_DECLARE_INSTRUCTION_SET)
#undef S3NORM_DECLARE_INSTRUCTION_SET
