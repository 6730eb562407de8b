// Loads the S3 records of an S-record stream into a memory image.
#pragma once

#include <cstdint>
#include <cstdio>

#include "memory_image.h"

enum class load_status {
    ok,
    unknown_format,  // a piece not starting with "S", or a count, address or data field that is not
                     // hex
    too_long,        // a count above MAX_RECORD_COUNT
    out_of_range,    // data that would not lie wholly inside the image
    read_error,      // the stream failed before its end
};

// Turns count characters (an even number) of capital hexadecimal digits at text into count / 2
// bytes at destination. Returns true on failure, when any of them is not a digit; destination
// then holds garbage. Reads no further than the count characters.
bool decode_hex_pairs(const char* text, std::uint8_t count, unsigned char* destination);

// Reads stream (opened in binary mode) from its position to its end, copying the data of every
// S3 record into image and passing over lines of other types. Stops at the first faulty line.
load_status load_s3_records(std::FILE* stream, memory_image& image);
