// SPDX-License-Identifier: MIT
// Writes a memory image as S3 records of 16 data bytes and one S7 termination record.
#pragma once

#include <cstddef>
#include <cstdio>

#include "conversion/memory_image.h"

// The writer's loop as an instruction set compiles it: write_s3_blocks over the blocks of image.
struct write_entry {
    bool (*run)(std::FILE* stream, const memory_image& image);
};

// Writes with loop one record for every block that holds a byte other than ERASED_BYTE, in
// ascending address order, then "S7050000008C6E". Line feeds go through the stream as they are,
// so a text stream on Windows ends the lines with CR LF. Formats in the image's transfer buffer.
// Returns false when a write failed.
bool write_s3_blocks(std::FILE* stream, const memory_image& image, const write_entry& loop);
