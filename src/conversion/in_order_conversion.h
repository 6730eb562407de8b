// SPDX-License-Identifier: MIT
// Converting an input straight to the output while its records come in ascending address order.
//
// Most files list their records in address order, none overlapping another. Each block of
// such a file is final as soon as a record starts past it, so its output record can be written
// at once, and the 32 MiB picture, whose first touches and two passes are a large part of a
// large conversion, is never needed.
//
// Some files end in a few records that go back over data given before: a checksum, a version
// or a patch. From the first record out of order on, the records go to the image's log
// instead, and at the end the output records of the blocks that they touch are rewritten in
// place. Where that cannot be done, the route (convert_file.h) takes the input through the image
// from its start.
#pragma once

#include <cstddef>
#include <cstdio>

#include "conversion/line_reader.h"
#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"

// Records out of order that are patched in at most. Each costs a search of the records written,
// and more of them mean that the input is not made of records in order with a few patches: it
// then goes through the image, and the sooner that is known, the less is done twice.
constexpr std::size_t MAX_LATE_RECORDS = 256;

// How a conversion in order ended.
struct in_order_result {
    load_status status;  // the loader's, unless the conversion falls back
    // The records could not be patched in, or a read or write of the output failed: the output
    // holds part of the content and must be dropped, and the input must be loaded into the
    // image, left empty, from its start.
    bool falls_back;
};

// The in-order conversion's loop as an instruction set compiles it: loads the pieces of reader as
// load_s3_records would and writes to output, a binary stream open for reading and writing,
// what write_s3_blocks would write then, as long as the S3 records come in address order or
// those after the first one out of order can be patched in. Formats in the image's second
// transfer buffer (reader reads through the first).
struct in_order_entry {
    in_order_result (*run)(line_reader& reader, std::FILE* output, memory_image& image);
};
