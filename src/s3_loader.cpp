// SPDX-License-Identifier: MIT
// Loading runs the loop of the fastest hex codec (see s3_loader_loop.h for the checks).
#include "s3_loader.h"

#include "instruction_set.h"
#include "piece_reader.h"

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, stream, transfer_buffer(image));
    return choose_hex_codec(hex_codec_choice::fastest)->load(reader, image);
}
