// SPDX-License-Identifier: MIT
// Writing runs the loop of the fastest hex codec (see s3_loader_loop.h for the formatting).
#include "block_writer.h"

#include "instruction_set.h"

bool write_s3_blocks(std::FILE* stream, const memory_image& image)
{
    return choose_hex_codec(hex_codec_choice::fastest)->write(stream, image);
}
