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

// Joins first to last to range where the two overlap or touch; false where they do not.
inline bool join_range(address_range& range, std::uint32_t first, std::uint32_t last)
{
    // One test for both sides, where the later start lies past the earlier end: the records of
    // a scattered file fall on either side at random, which a test of each side in turn would
    // guess wrong half the time.
    std::uint32_t later_first = first > range.first ? first : range.first;
    std::uint32_t earlier_last = last < range.last ? last : range.last;
    if (later_first > std::uint64_t{earlier_last} + 1)
        return false;
    if (first < range.first)
        range.first = first;
    if (last > range.last)
        range.last = last;
    return true;
}

// Adds first to last to ranges, joined to one of the two ranges added last where it overlaps or
// touches it, as the records of one run do whichever way they are listed, so that a file in
// order keeps one range per run, and so does one whose records alternate between two runs.
inline void add_range(address_ranges& ranges, std::uint32_t first, std::uint32_t last)
{
    std::size_t count = ranges.size();
    if (count >= 1 && join_range(ranges[count - 1], first, last))
        return;
    if (count >= 2 && join_range(ranges[count - 2], first, last))
        return;
    // Stored field by field: a range made on the stack and copied whole would be read back as
    // one word before its two stores have reached it, a stall on every range of a scattered file.
    address_range& added = ranges.emplace_back();
    added.first = first;
    added.last = last;
}

// The addresses of a window, one bit each: where a file's records come in no order but close
// together, marking their addresses costs less than keeping and sorting as many ranges.
struct address_bitmap {
    std::vector<std::uint64_t> words;  // empty until started
    std::uint64_t base = 0;            // the first address of the window, a multiple of 64
    std::uint64_t bound = 0;           // the first address past it
};

constexpr unsigned BITMAP_WORD_BITS = 64;
constexpr std::uint64_t BITMAP_ALL_BITS = ~std::uint64_t{0};
// A window of 8 Mi addresses, a bitmap of 1 MiB, stays within a processor's second-level cache,
// as it must since each range's marks fall anywhere in it.
constexpr std::uint64_t BITMAP_WINDOW = std::uint64_t{1} << 23;

// Starts bitmap, empty, for the BITMAP_WINDOW addresses from lowest down to a multiple of 64.
void start_address_bitmap(address_bitmap& bitmap, std::uint64_t lowest);

// Marks the addresses first to last, both included and inside the window, of bitmap.
inline void mark_addresses(address_bitmap& bitmap, std::uint64_t first, std::uint64_t last)
{
    first -= bitmap.base;
    last -= bitmap.base;
    std::uint64_t first_word = first / BITMAP_WORD_BITS;
    std::uint64_t last_word = last / BITMAP_WORD_BITS;
    std::uint64_t from_first = BITMAP_ALL_BITS << (first % BITMAP_WORD_BITS);
    std::uint64_t to_last = BITMAP_ALL_BITS >> (BITMAP_WORD_BITS - 1 - last % BITMAP_WORD_BITS);
    std::uint64_t* words = bitmap.words.data();
    if (first_word == last_word) {
        words[first_word] |= from_first & to_last;
        return;
    }
    words[first_word] |= from_first;
    for (std::uint64_t word = first_word + 1; word < last_word; ++word)
        words[word] = BITMAP_ALL_BITS;
    words[last_word] |= to_last;
}

// Appends to ranges the maximal runs of the addresses that bitmap marks, in ascending order.
void add_marked_runs(const address_bitmap& bitmap, address_ranges& ranges);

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
