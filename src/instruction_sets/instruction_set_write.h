// SPDX-License-Identifier: MIT
// The writer's loop as each instruction set compiles it.
#pragma once

#include <cstdio>

#include "conversion/memory_image.h"

struct write_entry {
    // The loop of write_s3_blocks over the blocks of image.
    bool (*run)(std::FILE* stream, const memory_image& image);
};
