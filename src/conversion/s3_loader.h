// SPDX-License-Identifier: MIT
// Loads the S3 records of an S-record stream into a memory image.
#pragma once

#include <cstdio>

#include "conversion/line_reader.h"
#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"

enum class load_status {
    ok,
    unknown_format,  // a piece not starting with "S", or a count, address or data field that is not
                     // hex
    too_long,        // a count above MAX_RECORD_COUNT
    out_of_range,    // data that would not lie wholly inside the image
    read_error,      // the stream failed before its end
};

// The loader's loop as an instruction set compiles it: load_s3_records over the pieces of reader.
struct load_entry {
    load_status (*run)(line_reader& reader, memory_image& image);
};

// Reads stream (opened in binary mode) from its position to its end with loop, copying the data
// of every S3 record into image and passing over lines of other types. Stops at the first faulty
// line. Reads through the image's transfer buffer.
load_status load_s3_records(std::FILE* stream, memory_image& image, const load_entry& loop);

// How a run whose load ended with status ends: converted for ok, otherwise the failure that
// status names.
run_outcome outcome_of_load(load_status status);
