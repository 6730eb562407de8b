// SPDX-License-Identifier: MIT
// Writing runs the loop of the chosen instruction set (block_writer_loop.h holds the
// formatting).
#include "conversion/block_writer.h"

#include "instruction_sets/instruction_set.h"
#include "instruction_sets/instruction_set_write.h"

bool write_s3_blocks(std::FILE* stream, const memory_image& image)
{
    return fastest_instruction_set().write->run(stream, image);
}
