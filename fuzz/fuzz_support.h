// SPDX-License-Identifier: MIT
// What the fuzz targets share: one image for the whole process, emptied after each input,
// and conversions through memory streams, so that an input costs what converting it costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "conversion/in_order_conversion.h"
#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"

// Ends the run as a finding unless condition holds.
void require(bool condition);

// The image that every input of the process goes through; it reads as erased whenever a
// conversion starts, since each of the functions below empties it again.
memory_image& fuzz_image();

struct conversion {
    load_status status;
    bool falls_back;     // of a conversion in order only
    std::string output;  // empty unless the input converted
};

// Loads data through the loop of set and writes the image through the loop of set.
conversion convert_through_image(const instruction_set& set, const std::uint8_t* data,
                                 std::size_t size);

// Loads data through the loader and writes it through the writer, as the tool does.
conversion convert_as_the_tool_does(const std::uint8_t* data, std::size_t size);

// Converts data straight to the output through the loop of set; the output is kept only when
// that succeeded.
conversion convert_in_order_with(const instruction_set& set, const std::uint8_t* data,
                                 std::size_t size);
