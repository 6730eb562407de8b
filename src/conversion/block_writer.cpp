// SPDX-License-Identifier: MIT
// Writing runs the loop that it is given (block_writer_loop.h holds the formatting).
#include "conversion/block_writer.h"

bool write_s3_blocks(std::FILE* stream, const memory_image& image, const write_entry& loop)
{
    return loop.run(stream, image);
}
