// SPDX-License-Identifier: MIT
// The route of a conversion: straight into the output while the records come in address order
// (in_order_conversion.h), else through the image.
#pragma once

#include <cstdio>

#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"
#include "instruction_sets/instruction_set.h"
#include "platform/path_char.h"

// Converts input, an open input file, into the file at output_path with the loops of set (the
// tool's run gives the fastest), straight where that works and else through image, and closes
// input before the output is opened through the image, so that both may name the same file. The
// messages come in the same order either way: every failure of the straight output falls back,
// so that an error later in the input is still reported first.
run_outcome convert_input_file(std::FILE* input, const path_char* output_path, memory_image& image,
                               const instruction_set& set);
