// SPDX-License-Identifier: MIT
// The decision between the straight conversion and the image, each run with the loops of the
// one instruction set that the conversion is given.
#include "convert_file.h"

#include "conversion/block_writer.h"
#include "conversion/in_order_conversion.h"
#include "conversion/input_order_peek.h"
#include "conversion/line_reader.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "output/output_file.h"

namespace {

// Where a conversion goes next. Every straight conversion that turns to the image reads the
// input again from its start, keeping nothing of what it did.
enum class conversion_route {
    straight,       // to be converted straight into the output
    through_image,  // to be loaded into the image from its start, then written from there
    ended,          // done, with its outcome set
};

// The route that the conversion of input starts on, decided before a record is converted: the
// image where the input cannot be read again, which turning to the image would need, and where
// its last records already show more records out of order than the straight conversion patches
// in, since it would turn to the image at the end, having done everything once for nothing.
// Ended, with read_error, where the look at the input left it elsewhere than at its start.
conversion_route first_route(std::FILE* input, run_outcome& outcome)
{
    if (std::ftell(input) != 0)
        return conversion_route::through_image;
    std::size_t below = 0;
    if (!count_records_below_start_at_end(input, below)) {
        outcome = run_outcome::read_error;
        return conversion_route::ended;
    }
    return below <= MAX_LATE_RECORDS ? conversion_route::straight : conversion_route::through_image;
}

// Converts input straight into a temporary file that replaces the output, for an input whose
// records come in address order and an output that is a regular file or missing, and ends with
// the outcome. Turns to the image instead, with input back at its start and the output as it
// was, where that does not apply: records that cannot be patched in, a write that failed, an
// output that can only be written in place, which the image does.
conversion_route convert_straight(std::FILE* input, const path_char* path, memory_image& image,
                                  const instruction_set& set, run_outcome& outcome)
{
    output_file output;
    if (!open_replacement_file(path, output))
        return conversion_route::through_image;
    line_reader reader;
    start_line_reader(reader, input, transfer_buffer(image));
    in_order_result result = set.in_order->run(reader, output.stream, image);
    bool turns = result.falls_back;
    if (!turns && result.status == load_status::ok) {
        output_end end = finish_output_file(output, true);
        if (end != output_end::write_again) {
            outcome =
                end == output_end::done ? run_outcome::converted : run_outcome::cant_write_output;
            return conversion_route::ended;
        }
        turns = true;
    }
    // Drops the temporary file, or closes the target unwritten after write_again.
    (void)finish_output_file(output, false);
    if (!turns) {
        outcome = outcome_of_load(result.status);
        return conversion_route::ended;
    }
    if (std::fseek(input, 0, SEEK_SET) != 0) {
        outcome = run_outcome::read_error;
        return conversion_route::ended;
    }
    return conversion_route::through_image;
}

// Writes the image to path. Where the new content cannot replace an existing output, the image,
// still at hand, is written again straight into the output.
run_outcome write_image_file(const path_char* path, const memory_image& image,
                             const instruction_set& set)
{
    output_file output;
    if (!open_output_file(path, output))
        return run_outcome::cant_create_output;
    output_end end;
    do
        end = finish_output_file(output, write_s3_blocks(output.stream, image, *set.write));
    while (end == output_end::write_again);
    return end == output_end::done ? run_outcome::converted : run_outcome::cant_write_output;
}

}  // namespace

run_outcome convert_input_file(std::FILE* input, const path_char* output_path, memory_image& image,
                               const instruction_set& set)
{
    run_outcome outcome = run_outcome::converted;
    conversion_route route = first_route(input, outcome);
    if (route == conversion_route::straight)
        route = convert_straight(input, output_path, image, set, outcome);
    load_status status = route == conversion_route::through_image
                             ? load_s3_records(input, image, *set.load)
                             : load_status::ok;
    // Everything has been read by now, so a failure to close loses nothing.
    (void)std::fclose(input);
    if (route == conversion_route::ended)
        return outcome;
    if (status != load_status::ok)
        return outcome_of_load(status);
    return write_image_file(output_path, image, set);
}
