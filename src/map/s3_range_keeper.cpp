// SPDX-License-Identifier: MIT
// The rarer steps of keeping a file's S3 ranges: judging their order once, and the bitmap.
#include "map/s3_range_keeper.h"

#include <algorithm>

#include "kernels/record_format.h"

namespace {

// The shortest S3 line that sets a byte: "S3", count, address, one byte, checksum, line feed.
constexpr std::size_t SHORTEST_RECORD_LINE = 2 + 2 * (COUNT_BYTES + ADDRESS_BYTES + 1 + 1) + 1;

}  // namespace

bool find_most_ranges(std::FILE* stream, s3_range_keeper& keeper)
{
    keeper.most_ranges = 0;
    long start = std::ftell(stream);
    if (start < 0 || std::fseek(stream, 0, SEEK_END) != 0)
        return true;
    long size = std::ftell(stream);
    // The caller reads on from start, so a stream left at its end would look like an empty file.
    if (std::fseek(stream, start, SEEK_SET) != 0)
        return false;
    // A failed ftell gives -1, which is below start and leaves the count at 0. With a shortest
    // line of 17 bytes, 1700 remaining bytes give 100.
    if (size > start)
        keeper.most_ranges = static_cast<std::size_t>(size - start) / SHORTEST_RECORD_LINE;
    return true;
}

void keep_s3_range_apart(s3_range_keeper& keeper, std::uint64_t first, std::uint64_t last)
{
    address_ranges& ranges = keeper.ranges;
    address_bitmap& bitmap = keeper.close_addresses;
    // Set on both paths, since keep_s3_range would otherwise scan the whole list again for each
    // later range.
    keeper.judged = true;
    if (keeper.most_ranges >= BITMAP_RANGES) {
        std::uint64_t lowest = first;
        std::uint64_t highest = last;
        for (const address_range& range : ranges) {
            lowest = std::min<std::uint64_t>(lowest, range.first);
            highest = std::max<std::uint64_t>(highest, range.last);
        }
        // Both ends are inclusive, so a difference of BITMAP_WINDOW - 1 still spans exactly one
        // window.
        if (highest - lowest < BITMAP_WINDOW) {
            start_address_bitmap(bitmap, lowest);
            // add_around_bitmap may add to the list it is given, which must not be the one being
            // walked.
            address_ranges outside;
            for (const address_range& range : ranges)
                add_around_bitmap(bitmap, outside, range.first, range.last);
            ranges.swap(outside);
            add_around_bitmap(bitmap, ranges, first, last);
            return;
        }
    }
    // An unknown count is 0 and reserves nothing.
    if (keeper.most_ranges > ranges.capacity())
        ranges.reserve(keeper.most_ranges);
    add_range(ranges, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
}

void finish_s3_ranges(s3_range_keeper& keeper)
{
    // Empty words mean that no bitmap was started and the list already holds everything.
    if (!keeper.close_addresses.words.empty())
        add_marked_runs(keeper.close_addresses, keeper.ranges);
}
