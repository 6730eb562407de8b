// SPDX-License-Identifier: MIT
// Loading runs the loop that it is given (s3_loader_loop.h holds the checks).
#include "conversion/s3_loader.h"

#include "conversion/line_reader.h"

// The image must already be created, since its transfer buffer receives the input; whatever that
// buffer held is lost. Records stored before a faulty line stay in the image.
load_status load_s3_records(std::FILE* stream, memory_image& image, const load_entry& loop)
{
    line_reader reader;
    start_line_reader(reader, stream, transfer_buffer(image));
    return loop.run(reader, image);
}

// For ok, converted speaks of the load alone, as no output is written here.
run_outcome outcome_of_load(load_status status)
{
    switch (status) {
    case load_status::ok: return run_outcome::converted;
    case load_status::unknown_format: return run_outcome::unknown_format;
    case load_status::too_long: return run_outcome::too_long;
    case load_status::out_of_range: return run_outcome::out_of_range;
    case load_status::read_error: return run_outcome::read_error;
    }
    return run_outcome::unknown_format;
}
