// SPDX-License-Identifier: MIT
// Converting an input whose records come in ascending address order straight to the output.
//
// Most files list their records in address order, none overlapping another. Each block of
// such a file is final as soon as a record starts past it, so its output record can be written
// at once, and the 32 MiB picture, whose first touches and two passes cost about a sixth of a
// large conversion, is never needed.
//
// Some files end in a few records that go back over data given before: a checksum, a version
// or a patch. From the first record out of order on, the records go to the image's log
// instead, and at the end the output records of the blocks that they touch are rewritten in
// place. Where that cannot be done, the input goes through the image from its start.
#pragma once

#include <cstddef>
#include <cstdio>

#include "memory_image.h"
#include "s3_loader.h"

// Records out of order that are patched in at most. Each costs a search of the records written,
// and more of them mean that the input is not made of records in order with a few patches: it
// then goes through the image, and the sooner that is known, the less is done twice.
constexpr std::size_t MAX_LATE_RECORDS = 256;

// Where a conversion in order has got to.
struct in_order_output {
    std::FILE* stream;  // a binary stream open for reading too, positioned at its start
    char* chunk;        // TRANSFER_BUFFER_SIZE bytes for output records not yet written
    std::size_t used;   // bytes of chunk in use
    std::size_t end;  // where the data stored so far ends; a record starting below is out of order
    std::size_t pending_address;  // the block that the last record ended inside, if has_pending
    bool has_pending;
    unsigned char pending[BLOCK_SIZE];  // that block as far as it is known, erased elsewhere
    std::size_t records;                // data records written to stream
    std::size_t late_records;  // records stored in image from the first one out of order on
    memory_image* image;
};

// The start of a conversion in order to stream, formatting in the image's second buffer.
inline in_order_output start_in_order_output(std::FILE* stream, memory_image& image)
{
    return {stream, second_transfer_buffer(image), 0, 0, 0, false, {}, 0, 0, &image};
}

// Loads input as load_s3_records would and writes to output, a binary stream open for reading
// and writing, what write_s3_blocks would write then, as long as the S3 records come in address
// order or those after the first one out of order can be patched in (see above). Returns
// needs_image where they cannot, or where a read or write of output fails: output then holds
// part of the content and must be dropped, and input must be loaded into image, left empty,
// from its start. Reads and writes through the image's two transfer buffers.
load_status convert_in_order(std::FILE* input, std::FILE* output, memory_image& image);
