// SPDX-License-Identifier: MIT
// The loader's loop as each instruction set compiles it.
#pragma once

#include "conversion/memory_image.h"
#include "conversion/line_reader.h"
#include "conversion/s3_loader.h"

struct load_entry {
    // The loop of load_s3_records over the pieces of reader.
    load_status (*run)(piece_reader& reader, memory_image& image);
};
