// SPDX-License-Identifier: MIT
// Patching the records that a conversion in order has written for the late records, those from
// the first one out of order on, which the image's log holds. Rare, so compiled once.
#pragma once

#include <cstddef>
#include <cstdio>

#include "conversion/memory_image.h"

// Rewrites in place the records among the records written to stream, a binary stream open for
// reading and writing, of the blocks that the late records logged in image touch, and adds the
// records of the blocks that held only erased bytes before them. Works in the image's two
// transfer buffers and leaves stream at its end. False where a read or a write failed, or where
// a block is erased now, whose record would have to go.
bool patch_written_records(std::FILE* stream, std::size_t records, const memory_image& image);
