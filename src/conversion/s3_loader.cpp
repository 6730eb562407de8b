// SPDX-License-Identifier: MIT
// Loading runs the loop of the chosen instruction set (s3_loader_loop.h holds the checks).
#include "conversion/s3_loader.h"

#include "conversion/instruction_set.h"
#include "conversion/instruction_set_load.h"
#include "conversion/piece_reader.h"

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, stream, transfer_buffer(image));
    return fastest_instruction_set().load->run(reader, image);
}
