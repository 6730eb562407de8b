// SPDX-License-Identifier: MIT
// What the map says of the files that it has read: each file's regions, the overlaps between
// the files in their order, and the summary, as text for people or as one JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/address_ranges.h"
#include "map/file_map.h"

// A file read whole, by the name that the command line gave it (UTF-8).
struct mapped_file {
    std::string name;
    file_map map;
};

// A range that file sets after overwrites, an earlier file, set it (indexes into the files).
struct map_overlap {
    address_range range;
    std::size_t file;
    std::size_t overwrites;
};

struct map_summary {
    std::uint64_t in_image = 0;      // distinct bytes of S3 records below the image's end
    std::uint64_t out_of_range = 0;  // distinct bytes of S3 records at or above it
    std::uint64_t s1_s2 = 0;         // distinct bytes of S1 and S2 records
    bool has_data = false;           // whether lowest and highest hold addresses
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
    const char* message = "";  // what s3norm would print for the files joined
};

// The overlaps between files, by the later file, then the earlier one, then the address.
std::vector<map_overlap> overlaps_of(const std::vector<mapped_file>& files);

// The summary of files, with the loader's verdict on them joined.
map_summary summary_of(const std::vector<mapped_file>& files, const joined_verdict& verdict);

// Writes the report to stream; false when a write failed.
bool print_text_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary);
bool print_json_report(std::FILE* stream, const std::vector<mapped_file>& files,
                       const std::vector<map_overlap>& overlaps, const map_summary& summary);
