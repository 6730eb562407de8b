// SPDX-License-Identifier: MIT
// The in-order conversion's loop as each instruction set compiles it.
#pragma once

#include <cstdio>

#include "conversion/in_order_conversion.h"
#include "conversion/memory_image.h"
#include "conversion/line_reader.h"

struct in_order_entry {
    // The loop of convert_in_order over the pieces of reader.
    in_order_result (*run)(piece_reader& reader, std::FILE* output, memory_image& image);
};
