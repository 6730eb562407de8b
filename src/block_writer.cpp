// SPDX-License-Identifier: MIT
// Writing runs the loop of the chosen instruction set (block_writer_loop.h holds the
// formatting).
#include "block_writer.h"

#include "instruction_set.h"

bool write_s3_blocks(std::FILE* stream, const memory_image& image)
{
    return choose_instruction_set(instruction_set_choice::fastest)->write(stream, image);
}
