// SPDX-License-Identifier: MIT
// The ranges of s3norm-map: merged, sorted (by comparison and by radix), united and intersected,
// each against a plain model over a set of addresses.
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "map/address_ranges.h"

namespace {

using address_set = std::set<std::uint64_t>;

address_set addresses_of(const address_ranges& ranges)
{
    address_set addresses;
    for (const address_range& range : ranges) {
        for (std::uint64_t address = range.first; address <= range.last; ++address)
            addresses.insert(address);
    }
    return addresses;
}

// Merged: ascending, apart by at least one address, and holding exactly addresses.
void expect_merged(const address_ranges& ranges, const address_set& addresses)
{
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        ASSERT_LE(ranges[i].first, ranges[i].last);
        if (i > 0) {
            ASSERT_GT(ranges[i].first, std::uint64_t{ranges[i - 1].last} + 1) << i;
        }
    }
    EXPECT_EQ(addresses_of(ranges), addresses);
}

// Ranges of 1 to 32 addresses below limit, added as a file's records are, in random order.
address_ranges random_ranges(std::uint32_t seed, std::size_t count, std::uint32_t limit,
                             address_set& addresses)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> first(0, limit - 1);
    std::uniform_int_distribution<std::uint32_t> length(1, 32);
    address_ranges ranges;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t start = first(random);
        std::uint32_t last = start + length(random) - 1;
        add_range(ranges, start, last);
        for (std::uint64_t address = start; address <= last; ++address)
            addresses.insert(address);
    }
    return ranges;
}

struct sort_case {
    const char* name;
    std::size_t count;
    std::uint32_t limit;
};

class range_merging : public ::testing::TestWithParam<sort_case> {};

TEST_P(range_merging, leaves_the_maximal_runs_in_order)
{
    address_set addresses;
    address_ranges ranges = random_ranges(20270104, GetParam().count, GetParam().limit, addresses);
    merge_ranges(ranges);
    expect_merged(ranges, addresses);
}

// Below and above the size from which the ranges are sorted by radix, with first addresses of
// one digit, two and three, and at the top of the address space.
INSTANTIATE_TEST_SUITE_P(ranges, range_merging,
                         ::testing::Values(sort_case{"few_by_comparison", 300, 4000},
                                           sort_case{"many_in_one_digit", 20000, 8000},
                                           sort_case{"many_in_two_digits", 20000, 1U << 25},
                                           sort_case{"many_up_to_the_top", 20000, 0xFFFFFFE0U}),
                         [](const ::testing::TestParamInfo<sort_case>& row) {
                             return std::string(row.param.name);
                         });

TEST(ranges, records_that_touch_join_whichever_way_they_come)
{
    address_ranges ranges;
    add_range(ranges, 0x20, 0x2F);
    add_range(ranges, 0x10, 0x1F);
    add_range(ranges, 0x30, 0x30);
    add_range(ranges, 0x18, 0x40);
    add_range(ranges, 0xFFFFFFF0, 0xFFFFFFFF);
    add_range(ranges, 0xFFFFFFE0, 0xFFFFFFEF);
    EXPECT_EQ(ranges.size(), 2U);
    merge_ranges(ranges);
    expect_merged(ranges, addresses_of({{0x10, 0x40}, {0xFFFFFFE0, 0xFFFFFFFF}}));
}

// Records that alternate between two runs, as two regions listed in turns are, keep a range
// each, and gaps between them stay.
TEST(ranges, records_alternating_between_two_runs_join_each_its_own)
{
    address_ranges ranges;
    for (std::uint32_t block = 0; block < 64; ++block) {
        add_range(ranges, block * 16, block * 16 + 15);
        add_range(ranges, 0x01000000 + block * 16, 0x01000000 + block * 16 + 15);
    }
    add_range(ranges, 0x2000, 0x200F);
    EXPECT_EQ(ranges.size(), 3U);
    merge_ranges(ranges);
    expect_merged(ranges, addresses_of({{0, 0x3FF}, {0x2000, 0x200F}, {0x01000000, 0x010003FF}}));
}

TEST(ranges, union_and_intersection_hold_the_addresses_of_both)
{
    address_set a_addresses;
    address_set b_addresses;
    address_ranges a = random_ranges(7, 500, 6000, a_addresses);
    address_ranges b = random_ranges(8, 500, 6000, b_addresses);
    merge_ranges(a);
    merge_ranges(b);

    address_set both;
    address_set either = a_addresses;
    for (std::uint64_t address : b_addresses) {
        either.insert(address);
        if (a_addresses.count(address) != 0)
            both.insert(address);
    }
    expect_merged(union_of({&a, &b}), either);
    expect_merged(intersection_of(a, b), both);
    address_ranges storage;
    address_ranges empty;
    expect_merged(union_in({&a, &empty}, storage), a_addresses);
    EXPECT_EQ(addresses_between(a, 0, 3000) + addresses_between(a, 3000, UINT64_MAX),
              a_addresses.size());
}

}  // namespace
