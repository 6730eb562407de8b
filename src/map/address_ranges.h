// SPDX-License-Identifier: MIT
// Ranges of addresses that records set: gathered a record at a time, then sorted and merged
// into the maximal runs without a gap, and combined across files.
#pragma once

#include <cstdint>
#include <vector>

// The addresses first to last, both included.
struct address_range {
    std::uint32_t first;
    std::uint32_t last;
};

using address_ranges = std::vector<address_range>;

// The number of addresses in range.
inline std::uint64_t range_size(const address_range& range)
{
    return std::uint64_t{range.last} - range.first + 1;
}

// Adds first to last to ranges, joined to the range added last where the two overlap or touch,
// as the records of one run do whichever way they are listed, so that a file in order keeps
// one range per run.
inline void add_range(address_ranges& ranges, std::uint32_t first, std::uint32_t last)
{
    if (!ranges.empty()) {
        address_range& previous = ranges.back();
        if (first <= std::uint64_t{previous.last} + 1 &&
            std::uint64_t{last} + 1 >= previous.first) {
            if (first < previous.first)
                previous.first = first;
            if (last > previous.last)
                previous.last = last;
            return;
        }
    }
    ranges.push_back({first, last});
}

// Sorts ranges by their first address and merges those that overlap or touch, leaving the
// maximal runs in ascending order. Linear where they come in order already.
void merge_ranges(address_ranges& ranges);

// The merged union of the merged range lists of parts.
address_ranges union_of(const std::vector<const address_ranges*>& parts);

// The same union, made in storage unless one of parts holds it already, as it does where no
// other part has ranges; valid while parts and storage are.
const address_ranges& union_in(const std::vector<const address_ranges*>& parts,
                               address_ranges& storage);

// The addresses in both of the merged lists a and b, merged.
address_ranges intersection_of(const address_ranges& a, const address_ranges& b);

// The number of addresses of the merged list ranges from begin up to, not including, end.
std::uint64_t addresses_between(const address_ranges& ranges, std::uint64_t begin,
                                std::uint64_t end);
