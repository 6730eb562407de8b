// SPDX-License-Identifier: MIT
// Random sets of valid S3 records from fixed seeds, the text of a file holding them, and the bytes
// that converting that file must give, for the tests that check conversions of many inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Where and how densely the records of one kind of set are placed.
struct set_kind {
    const char* name;
    std::uint32_t seed;
    std::size_t sets;
    std::size_t window_start;  // every record lies inside the window
    std::size_t window_size;
    std::size_t max_records;
    unsigned erased_in_16;  // the chance, in sixteenths, that a data byte is 0xFF
    friend std::ostream& operator<<(std::ostream& out, const set_kind& row)
    {
        return out << row.name;
    }
};

// The kinds of set that the tests draw, each with the number of sets that a full run converts.
std::vector<set_kind> record_set_kinds();

struct record {
    std::size_t address;
    std::vector<unsigned char> data;
};

using byte_map = std::map<std::size_t, unsigned char>;

class record_generator {
public:
    explicit record_generator(const set_kind& kind) : kind_(kind), random_(kind.seed) {}

    std::vector<record> next_set();
    // The records as a file, with other record types between them and mixed line ends.
    std::string text_of(const std::vector<record>& records);

private:
    std::size_t pick(std::size_t low, std::size_t high);

    set_kind kind_;
    std::mt19937 random_;
};

// The bytes that the output must carry: the last write of each address wins, and every block
// holding a byte other than 0xFF is there in full, with 0xFF for the bytes that nothing wrote.
byte_map expected_blocks(const std::vector<record>& records);
