// SPDX-License-Identifier: MIT
// Sorting and merging ranges: a radix sort by the first address, since a file of records in
// random order gives as many ranges as records; and the runs of a bitmap of addresses.
#include "map/address_ranges.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace {

constexpr unsigned DIGIT_BITS = 13;
constexpr std::size_t DIGIT_VALUES = std::size_t{1} << DIGIT_BITS;
// Below this many, sorting by comparison costs less than the passes over the counts.
constexpr std::size_t RADIX_SORT_THRESHOLD = 4096;

bool in_order(const address_ranges& ranges)
{
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].first)
            return false;
    }
    return true;
}

// The position of the lowest bit set in word, which is not 0.
unsigned lowest_bit(std::uint64_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(word));
#else
    unsigned position = 0;
    while ((word & 1) == 0) {
        word >>= 1;
        ++position;
    }
    return position;
#endif
}

// Least significant digit first, as many digits as the highest first address has: each pass
// is stable, so the order of the digits below holds. The passes take turns between ranges and
// a buffer left uninitialised, since every pass writes all of it before it is read.
void radix_sort(address_ranges& ranges)
{
    std::uint64_t highest = 0;  // 64 bits wide, so that it can be shifted by a whole word
    for (const address_range& range : ranges)
        highest = std::max<std::uint64_t>(highest, range.first);
    std::size_t count = ranges.size();
    std::unique_ptr<address_range[]> buffer(new address_range[count]);
    address_range* from = ranges.data();
    address_range* to = buffer.get();
    std::vector<std::size_t> starts(DIGIT_VALUES + 1);
    for (std::uint64_t shift = 0; highest >> shift != 0; shift += DIGIT_BITS) {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::size_t i = 0; i < count; ++i)
            ++starts[((from[i].first >> shift) & (DIGIT_VALUES - 1)) + 1];
        for (std::size_t digit = 1; digit <= DIGIT_VALUES; ++digit)
            starts[digit] += starts[digit - 1];
        for (std::size_t i = 0; i < count; ++i)
            to[starts[(from[i].first >> shift) & (DIGIT_VALUES - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != ranges.data())
        std::copy(from, from + count, ranges.data());
}

}  // namespace

void merge_ranges(address_ranges& ranges)
{
    if (ranges.size() < 2)
        return;
    if (!in_order(ranges)) {
        if (ranges.size() < RADIX_SORT_THRESHOLD) {
            std::sort(
                ranges.begin(), ranges.end(),
                [](const address_range& a, const address_range& b) { return a.first < b.first; });
        } else {
            radix_sort(ranges);
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        address_range& last_kept = ranges[kept];
        if (ranges[i].first <= std::uint64_t{last_kept.last} + 1) {
            last_kept.last = std::max(last_kept.last, ranges[i].last);
        } else {
            ranges[++kept] = ranges[i];
        }
    }
    ranges.resize(kept + 1);
}

void start_address_bitmap(address_bitmap& bitmap, std::uint64_t lowest)
{
    bitmap.base = lowest / BITMAP_WORD_BITS * BITMAP_WORD_BITS;
    bitmap.bound = bitmap.base + BITMAP_WINDOW;
    bitmap.words.assign(BITMAP_WINDOW / BITMAP_WORD_BITS, 0);
}

void add_marked_runs(const address_bitmap& bitmap, address_ranges& ranges)
{
    bool in_run = false;
    std::uint64_t run_first = 0;
    for (std::size_t index = 0; index < bitmap.words.size(); ++index) {
        std::uint64_t word = bitmap.words[index];
        std::uint64_t at_word = bitmap.base + index * BITMAP_WORD_BITS;
        // Each pass finds the next change from outside a run to inside, or back.
        for (;;) {
            std::uint64_t changes = in_run ? ~word : word;
            if (changes == 0)
                break;
            unsigned at = lowest_bit(changes);
            if (in_run)
                ranges.push_back({static_cast<std::uint32_t>(run_first),
                                  static_cast<std::uint32_t>(at_word + at - 1)});
            else
                run_first = at_word + at;
            in_run = !in_run;
            // The bits below the change are taken: they read as the state now entered.
            std::uint64_t below = at == 0 ? 0 : BITMAP_ALL_BITS >> (BITMAP_WORD_BITS - at);
            word = in_run ? word | below : word & ~below;
        }
    }
    if (in_run)
        ranges.push_back(
            {static_cast<std::uint32_t>(run_first), static_cast<std::uint32_t>(bitmap.bound - 1)});
}

const address_ranges& union_in(const std::vector<const address_ranges*>& parts,
                               address_ranges& storage)
{
    std::size_t non_empty = 0;
    const address_ranges* only = nullptr;
    for (const address_ranges* part : parts) {
        if (!part->empty()) {
            ++non_empty;
            only = part;
        }
    }
    if (non_empty == 1)
        return *only;  // merged already
    storage = union_of(parts);
    return storage;
}

address_ranges union_of(const std::vector<const address_ranges*>& parts)
{
    address_ranges all;
    for (const address_ranges* part : parts)
        all.insert(all.end(), part->begin(), part->end());
    merge_ranges(all);
    return all;
}

address_ranges intersection_of(const address_ranges& a, const address_ranges& b)
{
    address_ranges common;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::uint32_t first = std::max(a[i].first, b[j].first);
        std::uint32_t last = std::min(a[i].last, b[j].last);
        if (first <= last)
            add_range(common, first, last);
        if (a[i].last < b[j].last)
            ++i;
        else
            ++j;
    }
    return common;
}

std::uint64_t addresses_between(const address_ranges& ranges, std::uint64_t begin,
                                std::uint64_t end)
{
    std::uint64_t total = 0;
    // The list is in order: the ranges that end below begin are passed over at once, and the
    // walk stops at the first that starts at or past end.
    auto from =
        std::partition_point(ranges.begin(), ranges.end(),
                             [begin](const address_range& range) { return range.last < begin; });
    for (auto at = from; at != ranges.end() && at->first < end; ++at) {
        const address_range& range = *at;
        std::uint64_t first = std::max<std::uint64_t>(range.first, begin);
        std::uint64_t past = std::min<std::uint64_t>(std::uint64_t{range.last} + 1, end);
        if (first < past)
            total += past - first;
    }
    return total;
}
