// SPDX-License-Identifier: MIT
// Reading a data record of any of the three address sizes as the map does where the loader does
// not: S1 and S2 records, and the words for an S3 record's fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/line_reader.h"
#include "map/map_kernel.h"

// A data record as the map reads it, in any of the three address sizes.
struct data_record {
    std::uint32_t address;
    std::size_t length;
    unsigned given_checksum;  // hex_table::NOT_A_PAIR where the line holds no checksum's digits
    unsigned expected_checksum;
};

// Reads the data record of piece whose address has address_bytes bytes, with the loader's
// checks in the loader's order but for the image's bounds, which only an address field's
// own bounds replace; the fault's words, or nullptr.
const char* read_data_record(const input_piece& piece, unsigned address_bytes,
                             const map_kernel& kernel, data_record& record);
