// SPDX-License-Identifier: MIT
// The report's text, gathered and written in large pieces, since a file of scattered records
// has as many regions as records, and the fields of its lines formatted without a call each;
// a failed write is remembered and told at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "map/address_ranges.h"

struct report_stream {
    std::FILE* stream;
    // REPORT_BUFFER_SIZE bytes, of which used hold text; left uninitialised, so that a short
    // report touches only the pages that it writes.
    std::unique_ptr<char[]> pending;
    std::size_t used;
    bool failed;
};

report_stream report_to(std::FILE* stream);

void put(report_stream& out, const char* text, std::size_t length);
void put(report_stream& out, const char* text);
void put(report_stream& out, const std::string& text);

// address as 0x and eight capital hex digits.
void put_address(report_stream& out, std::uint32_t address);

// number in decimal.
void put_number(report_stream& out, std::uint64_t number);

// A line's range, as "  0x00000000-0x0000000F         16 bytes  ".
void put_range(report_stream& out, const address_range& range);

// A region's whole line: its range, then type_name, which has two characters, and a line feed.
void put_region_line(report_stream& out, const address_range& range, const char* type_name);

// "{", then "first", "last" and "size" of range as JSON members.
void put_json_range(report_stream& out, const address_range& range);

// Writes what is left; true when every write of out and the stream's flush succeeded.
bool finished(report_stream& out);
