// SPDX-License-Identifier: MIT
// The instruction sets as the chooser hands them out: the fastest one that the processor runs,
// the reference, or every one of this build that the processor runs, for the tests and the fuzz
// targets. Each role declares the entry to its own loop in its own header (s3_loader.h,
// block_writer.h, in_order_conversion.h), which the caller of that loop includes.
#pragma once

#include <cstddef>
#include <vector>

struct load_entry;
struct write_entry;
struct in_order_entry;

struct instruction_set {
    const char* name;
    // Turns the digits characters at text (an even number) into digits / 2 bytes at bytes, and
    // returns how many leading pairs were both capital digits ('0'-'9', 'A'-'F'); only those
    // bytes are meaningful. Reads no further than text + digits, writes no further than
    // bytes + digits / 2.
    std::size_t (*decode)(const char* text, std::size_t digits, unsigned char* bytes);
    // Writes the two capital digits of each of count bytes to text, high digit first.
    void (*encode)(const unsigned char* bytes, std::size_t count, char* text);
    // The first line feed among the window characters at text, or nullptr, as the input's
    // pieces are cut; may read as far as the reader's SEARCH_SLACK past text.
    const char* (*find_line_feed)(const char* text, std::size_t window);
    // The loops of load_s3_records, write_s3_blocks and convert_in_order.
    const load_entry* load;
    const write_entry* write;
    const in_order_entry* in_order;
};

// The fastest instruction set that this build holds and this processor runs.
const instruction_set& fastest_instruction_set();

// The table kernel's, which runs everywhere: the reference for every other set.
const instruction_set& reference_instruction_set();

// Every instruction set that this build holds and this processor runs, fastest first and the
// reference last.
std::vector<const instruction_set*> instruction_sets_of_this_machine();
