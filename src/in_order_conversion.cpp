// SPDX-License-Identifier: MIT
// Converting in order runs the loop of the chosen instruction set (in_order_conversion_loop.h);
// the decision between the straight conversion and the image is made here.
#include "in_order_conversion.h"

#include <optional>

#include "block_writer.h"
#include "instruction_set.h"
#include "instruction_set_in_order.h"
#include "output_file.h"
#include "piece_reader.h"

namespace {

conversion_outcome outcome_of_failed_load(load_status status)
{
    switch (status) {
    case load_status::ok: break;
    case load_status::unknown_format: return conversion_outcome::unknown_format;
    case load_status::too_long: return conversion_outcome::too_long;
    case load_status::out_of_range: return conversion_outcome::out_of_range;
    case load_status::read_error: return conversion_outcome::read_error;
    }
    return conversion_outcome::unknown_format;
}

// Converts input straight into a temporary file that replaces the output, for an input whose
// records come in address order and an output that is a regular file or missing. Nothing where
// that does not apply, with input back at its start and the output as it was, so that the
// conversion goes through the image instead.
std::optional<conversion_outcome> convert_straight(std::FILE* input, const path_char* path,
                                                   memory_image& image)
{
    // The fallback reads the input again, which only a file that can be rewound allows.
    if (std::ftell(input) != 0)
        return std::nullopt;
    output_file output;
    if (!open_replacement_file(path, output))
        return std::nullopt;
    in_order_result result = convert_in_order(input, output.stream, image);
    if (!result.falls_back && result.status == load_status::ok) {
        output_end end = finish_output_file(output, true);
        if (end != output_end::write_again) {
            return end == output_end::done ? conversion_outcome::converted
                                           : conversion_outcome::cant_write_output;
        }
        // Writing in place comes from the image, which still has to be loaded.
        result.falls_back = true;
    }
    // Drops the temporary file, or closes the target unwritten after write_again.
    (void)finish_output_file(output, false);
    if (!result.falls_back)
        return outcome_of_failed_load(result.status);
    if (std::fseek(input, 0, SEEK_SET) != 0)
        return conversion_outcome::read_error;
    return std::nullopt;
}

// Writes the image to path. Where the new content cannot replace an existing output, the image,
// still at hand, is written again straight into the output.
conversion_outcome write_image_file(const path_char* path, const memory_image& image)
{
    output_file output;
    if (!open_output_file(path, output))
        return conversion_outcome::cant_create_output;
    output_end end;
    do
        end = finish_output_file(output, write_s3_blocks(output.stream, image));
    while (end == output_end::write_again);
    return end == output_end::done ? conversion_outcome::converted
                                   : conversion_outcome::cant_write_output;
}

}  // namespace

in_order_result convert_in_order(std::FILE* input, std::FILE* output, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, input, transfer_buffer(image));
    return fastest_instruction_set().in_order->run(reader, output, image);
}

conversion_outcome convert_input_file(std::FILE* input, const path_char* output_path,
                                      memory_image& image)
{
    std::optional<conversion_outcome> straight = convert_straight(input, output_path, image);
    load_status status = straight ? load_status::ok : load_s3_records(input, image);
    // Everything has been read by now, so a failure to close loses nothing.
    (void)std::fclose(input);
    if (straight)
        return *straight;
    if (status != load_status::ok)
        return outcome_of_failed_load(status);
    return write_image_file(output_path, image);
}
