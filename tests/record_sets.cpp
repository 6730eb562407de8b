// SPDX-License-Identifier: MIT
// The record sets that the property and peer tests convert.
#include "record_sets.h"

#include "conversion/block_writer.h"
#include "conversion/memory_image.h"
#include "test_support.h"

namespace {

constexpr std::size_t MAX_DATA_BYTES = 0x25 - 5;  // the largest record whose line fits one piece
// Lines of other types, which the loader passes over wherever they stand.
const std::vector<std::string> OTHER_LINES = {"S00600004844521B", "S5030003F9", "S70500000000FA",
                                              "S1130000285F245F2212226A000424290008000842"};

}  // namespace

std::vector<set_kind> record_set_kinds()
{
    constexpr std::size_t PAGE = IMAGE_PAGE_SIZE;
    return {
        set_kind{"scattered_over_the_whole_image", 1, 500, 0, IMAGE_SIZE, 24, 2},
        set_kind{"crowded_into_few_blocks", 2, 500, 0x1230, 0x60, 37, 2},
        set_kind{"against_the_top_of_the_image", 3, 500, IMAGE_SIZE - 0x200, 0x200, 24, 2},
        set_kind{"against_address_zero", 4, 500, 0, 0x80, 16, 2},
        set_kind{"across_page_boundaries", 5, 500, 7 * PAGE - 0x40, 0x80, 16, 2},
        set_kind{"mostly_erased_bytes", 6, 500, 0, 2 * PAGE, 24, 14},
        // Files of a few hundred kilobytes, read in several chunks.
        set_kind{"long_files", 7, 8, 0, 4 * PAGE, 4000, 2},
    };
}

std::vector<record> record_generator::next_set()
{
    std::vector<record> records(pick(1, kind_.max_records));
    for (record& r : records) {
        r.data.resize(pick(0, MAX_DATA_BYTES));
        for (unsigned char& byte : r.data) {
            bool erased = pick(1, 16) <= kind_.erased_in_16;
            byte = erased ? ERASED_BYTE : static_cast<unsigned char>(pick(0, 0xFE));
        }
        std::size_t last_start = kind_.window_start + kind_.window_size - r.data.size();
        // Now and then a record ends exactly at the end of its window.
        r.address = pick(1, 4) == 1 ? last_start : pick(kind_.window_start, last_start);
    }
    return records;
}

std::string record_generator::text_of(const std::vector<record>& records)
{
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (pick(1, 8) == 1)
            text += OTHER_LINES[pick(0, OTHER_LINES.size() - 1)] + "\n";
        text += s3_record(static_cast<std::uint32_t>(records[i].address), records[i].data);
        bool last = i + 1 == records.size();
        switch (pick(0, 2)) {
        case 0: text += "\n"; break;
        case 1: text += "\r\n"; break;
        default: text += last ? "" : "\n"; break;
        }
    }
    return text;
}

// Plain modulo rather than a distribution, whose results differ between standard libraries: a
// seed gives the same sets everywhere.
std::size_t record_generator::pick(std::size_t low, std::size_t high)
{
    return low + static_cast<std::size_t>(random_()) % (high - low + 1);
}

byte_map expected_blocks(const std::vector<record>& records)
{
    byte_map writes;
    for (const record& r : records) {
        for (std::size_t i = 0; i < r.data.size(); ++i)
            writes[r.address + i] = r.data[i];
    }
    byte_map blocks;
    for (const auto& [address, byte] : writes) {
        if (byte == ERASED_BYTE)
            continue;
        std::size_t start = address - address % BLOCK_SIZE;
        for (std::size_t a = start; a < start + BLOCK_SIZE; ++a) {
            auto found = writes.find(a);
            blocks[a] = found == writes.end() ? ERASED_BYTE : found->second;
        }
    }
    return blocks;
}
