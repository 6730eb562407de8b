// SPDX-License-Identifier: MIT
// The instruction sets as the chooser hands them out: the fastest one that the processor runs,
// the reference, and for the tests, the fuzz targets and the benchmark's driver, one by its name
// or every one of this build that the processor runs. Each role declares the entry to its own
// loop in its own header (s3_loader.h, block_writer.h, in_order_conversion.h), which the caller
// of that loop includes.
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
    // The loops of load_s3_records, write_s3_blocks and the straight conversion.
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

// The instruction set of the list called name ("avx2", "table"), or nullptr where no set is
// called so or where this build or this processor lacks it: how a set is forced, which the tool
// itself never does.
const instruction_set* instruction_set_named(const char* name);

// The name of every instruction set of the list, fastest first, whether this build holds it and
// this processor runs it or not.
std::vector<const char*> instruction_set_names();
