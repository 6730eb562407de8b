// Converting an input whose records come in ascending address order straight to the output.
//
// Most files list their records in address order, none overlapping another. Each block of
// such a file is final as soon as a record starts past it, so its output record can be written
// at once, and the 32 MiB picture, whose first touches and two passes cost about a sixth of a
// large conversion, is never needed.
#pragma once

#include <cstddef>
#include <cstdio>

#include "memory_image.h"
#include "s3_loader.h"

// Where a conversion in order has got to.
struct in_order_output {
    std::FILE* stream;
    char* chunk;                  // TRANSFER_BUFFER_SIZE bytes for output records not yet written
    std::size_t used;             // bytes of chunk in use
    std::size_t end;              // where the data stored so far ends; no record may start below
    std::size_t pending_address;  // the block that the last record ended inside, if has_pending
    bool has_pending;
    unsigned char pending[BLOCK_SIZE];  // that block as far as it is known, erased elsewhere
};

// The start of a conversion in order to stream, formatting in the image's second buffer.
inline in_order_output start_in_order_output(std::FILE* stream, const memory_image& image)
{
    return {stream, second_transfer_buffer(image), 0, 0, 0, false, {}};
}

// Loads input as load_s3_records would and writes to output what write_s3_blocks would write
// then, for as long as every S3 record that holds data starts at or after the end of the one
// before it. Returns needs_image when a record breaks that order or a write fails: output then
// holds part of the content and must be dropped, and input must be loaded into the image from
// its start. Reads and writes through the image's two transfer buffers, and uses nothing else of
// it.
load_status convert_in_order(std::FILE* input, std::FILE* output, memory_image& image);
