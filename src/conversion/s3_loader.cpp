// SPDX-License-Identifier: MIT
// Loading runs the loop that it is given (s3_loader_loop.h holds the checks).
#include "conversion/s3_loader.h"

#include "conversion/line_reader.h"

load_status load_s3_records(std::FILE* stream, memory_image& image, const load_entry& loop)
{
    piece_reader reader;
    start_piece_reader(reader, stream, transfer_buffer(image));
    return loop.run(reader, image);
}

conversion_outcome outcome_of_load(load_status status)
{
    switch (status) {
    case load_status::ok: return conversion_outcome::converted;
    case load_status::unknown_format: return conversion_outcome::unknown_format;
    case load_status::too_long: return conversion_outcome::too_long;
    case load_status::out_of_range: return conversion_outcome::out_of_range;
    case load_status::read_error: return conversion_outcome::read_error;
    }
    return conversion_outcome::unknown_format;
}
