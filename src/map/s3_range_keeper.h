// SPDX-License-Identifier: MIT
// How the map keeps the ranges of a file's S3 records as they come: in the list, joined to the
// ranges before where they touch; and, for a file whose records come in no order, with room for
// as many as it can hold or, where they lie close together, as marks in a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kernels/step_inlining.h"
#include "map/address_ranges.h"

// A file whose S3 records have left this many ranges apart comes in no order. Where those lie
// within a bitmap's window and the file can hold many more, the addresses inside the window are
// marked in the bitmap from then on, and only the others go to the list of ranges; otherwise the
// list is given room for as many as the file can hold, rather than grown step by step.
constexpr std::size_t SCATTERED_RANGES = 4096;
constexpr std::size_t BITMAP_RANGES = 65536;

struct s3_range_keeper {
    address_ranges& ranges;
    std::size_t most_ranges = 0;     // the S3 ranges that the file can hold at most, 0 if unknown
    bool judged = false;             // whether the ranges' order has been judged
    address_bitmap close_addresses;  // a scattered file's addresses that lie close
};

// Sets keeper.most_ranges from the size of stream's file, or to 0 where the stream cannot tell
// its size. False where the stream could not be put back where it was.
bool find_most_ranges(std::FILE* stream, s3_range_keeper& keeper);

// Takes the addresses first to last where the ranges have just become SCATTERED_RANGES, which
// decides how the rest are kept.
void keep_s3_range_apart(s3_range_keeper& keeper, std::uint64_t first, std::uint64_t last);

// Marks what lies of first to last inside bitmap's window, and adds the rest to ranges.
S3NORM_LOOP_STEP void add_around_bitmap(address_bitmap& bitmap, address_ranges& ranges,
                                        std::uint64_t first, std::uint64_t last)
{
    if (first < bitmap.base)
        add_range(ranges, static_cast<std::uint32_t>(first),
                  static_cast<std::uint32_t>(last < bitmap.base ? last : bitmap.base - 1));
    if (last >= bitmap.base && first < bitmap.bound)
        mark_addresses(bitmap, first > bitmap.base ? first : bitmap.base,
                       last < bitmap.bound ? last : bitmap.bound - 1);
    if (last >= bitmap.bound)
        add_range(ranges, static_cast<std::uint32_t>(first > bitmap.bound ? first : bitmap.bound),
                  static_cast<std::uint32_t>(last));
}

// Takes the addresses first to last of an S3 record.
S3NORM_LOOP_STEP void keep_s3_range(s3_range_keeper& keeper, std::uint64_t first,
                                    std::uint64_t last)
{
    if (!keeper.close_addresses.words.empty()) {
        add_around_bitmap(keeper.close_addresses, keeper.ranges, first, last);
        return;
    }
    if (keeper.judged || keeper.ranges.size() < SCATTERED_RANGES) {
        add_range(keeper.ranges, static_cast<std::uint32_t>(first),
                  static_cast<std::uint32_t>(last));
        return;
    }
    keep_s3_range_apart(keeper, first, last);
}

// Adds the bitmap's runs, if any, to the ranges, which then still need merging.
void finish_s3_ranges(s3_range_keeper& keeper);
