// SPDX-License-Identifier: MIT
// Converting in order runs the loop of the fastest hex codec (see s3_loader_loop.h).
#include "in_order_conversion.h"

#include "instruction_set.h"
#include "piece_reader.h"

load_status convert_in_order(std::FILE* input, std::FILE* output, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, input, transfer_buffer(image));
    in_order_output converted = start_in_order_output(output, image);
    return choose_hex_codec(hex_codec_choice::fastest)->convert_in_order(reader, converted);
}
