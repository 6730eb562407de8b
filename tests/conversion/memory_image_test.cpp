// SPDX-License-Identifier: MIT
// The image reads as erased until written, page by page, up to its last byte, and gives the same
// blocks whether it keeps sparse stores in its log or in its picture.
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "conversion/memory_image.h"
#include "test_support.h"

namespace {

TEST_F(image_test, reads_erased_before_anything_is_stored)
{
    for (std::size_t address : {std::size_t{0}, IMAGE_PAGE_SIZE, IMAGE_SIZE - 1})
        EXPECT_EQ(image_byte(image, address), ERASED_BYTE);
}

TEST_F(image_test, storing_erases_the_rest_of_each_page_it_touches)
{
    const unsigned char data[] = {1, 2, 3, 4};
    store_bytes(image, IMAGE_PAGE_SIZE - 2, data, sizeof data);
    EXPECT_TRUE(page_holds_data(image, 0));
    EXPECT_TRUE(page_holds_data(image, 1));
    EXPECT_FALSE(page_holds_data(image, 2));
    EXPECT_EQ(image_byte(image, 0), ERASED_BYTE);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE - 3), ERASED_BYTE);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE - 2), 1);
    EXPECT_EQ(image_byte(image, IMAGE_PAGE_SIZE + 1), 4);
    EXPECT_EQ(image_byte(image, 2 * IMAGE_PAGE_SIZE - 1), ERASED_BYTE);
}

TEST_F(image_test, later_stores_keep_what_a_page_already_holds)
{
    const unsigned char first[] = {7};
    const unsigned char second[] = {9};
    store_bytes(image, IMAGE_SIZE - 1, first, 1);
    store_bytes(image, IMAGE_SIZE - IMAGE_PAGE_SIZE, second, 1);
    EXPECT_EQ(image_byte(image, IMAGE_SIZE - 1), 7);
    EXPECT_EQ(image_byte(image, IMAGE_SIZE - IMAGE_PAGE_SIZE), 9);
}

TEST_F(image_test, storing_nothing_writes_no_page)
{
    store_bytes(image, IMAGE_SIZE, nullptr, 0);
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page)
        ASSERT_FALSE(page_holds_data(image, page));
}

// Every length that a store into the picture can have, at an address that no word is aligned
// to, writes exactly its bytes and leaves its neighbours as they were.
TEST_F(image_test, pictured_stores_of_every_length_keep_to_their_bytes)
{
    constexpr std::size_t LONGEST = 3 * BLOCK_SIZE;
    constexpr std::size_t START = 2 * IMAGE_PAGE_SIZE + 3;
    constexpr unsigned char AROUND_BYTE = 0x5A;
    // Longer than a logged store, so that it pictures the image.
    const std::vector<unsigned char> around(LONGEST + 2 * BLOCK_SIZE, AROUND_BYTE);
    static_assert(LONGEST + 2 * BLOCK_SIZE > LOG_DATA_BYTES, "the surroundings are pictured");
    for (std::size_t length = 1; length <= LONGEST; ++length) {
        store_bytes(image, START - BLOCK_SIZE, around.data(), around.size());
        std::vector<unsigned char> data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<unsigned char>(i + 1);
        store_bytes(image, START, data.data(), length);
        for (std::size_t at = START - BLOCK_SIZE; at < START + LONGEST + BLOCK_SIZE; ++at) {
            unsigned char expected =
                at >= START && at < START + length ? data[at - START] : AROUND_BYTE;
            ASSERT_EQ(image_byte(image, at), expected) << "length " << length << ", at " << at;
        }
    }
}

// ---- the log of sparse stores and the picture ----

struct store {
    std::size_t address;
    std::vector<unsigned char> bytes;
};

struct store_pattern {
    const char* name;
    std::vector<store> (*stores)();
    friend std::ostream& operator<<(std::ostream& out, const store_pattern& row)
    {
        return out << row.name;
    }
};

// Stores of 1 to 32 bytes at random addresses over the whole image, a few of them erased bytes.
std::vector<store> scattered_stores(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<store> stores;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 1 + random() % 32;
        store s{random() % (IMAGE_SIZE - size + 1), std::vector<unsigned char>(size)};
        for (unsigned char& byte : s.bytes)
            byte = random() % 8 == 0 ? ERASED_BYTE : static_cast<unsigned char>(random());
        stores.push_back(s);
    }
    return stores;
}

std::vector<store> dense_stores()
{
    std::vector<store> stores;
    for (std::size_t address = 0x10000; address < 0x10000 + 1000 * BLOCK_SIZE;
         address += BLOCK_SIZE)
        stores.push_back({address, std::vector<unsigned char>(BLOCK_SIZE, 0x5A)});
    return stores;
}

std::vector<store> long_store_among_scattered()
{
    std::vector<store> stores = scattered_stores(20, 7);
    stores.push_back({0x1FF8, std::vector<unsigned char>(LOG_DATA_BYTES + 1, 0x11)});
    for (const store& s : scattered_stores(20, 8))
        stores.push_back(s);
    return stores;
}

// Stays below the number of stores whose shape decides, so all of it is logged.
std::vector<store> overlapping_stores()
{
    std::vector<store> stores = scattered_stores(LOG_SHAPE_RECORDS / 2, 9);
    for (unsigned i = 0; i < LOG_SHAPE_RECORDS / 2 - 1; ++i) {
        stores.push_back(
            {0x100 + i % 5, std::vector<unsigned char>(1 + i % 20, static_cast<unsigned char>(i))});
    }
    stores.push_back({0x100, std::vector<unsigned char>(4, ERASED_BYTE)});
    return stores;
}

const std::vector<store_pattern> STORE_PATTERNS = {
    {"few_scattered_stores", [] { return scattered_stores(300, 1); }},
    {"dense_stores", dense_stores},
    {"more_scattered_stores_than_the_log_holds",
     [] { return scattered_stores(LOG_CAPACITY + 500, 2); }},
    {"a_long_store_among_scattered_ones", long_store_among_scattered},
    {"overlapping_stores", overlapping_stores},
};

class stores_in_any_shape : public image_test,
                            public ::testing::WithParamInterface<store_pattern> {};

// Whether the image keeps the stores in its log or in its picture, a walk gives every block
// that holds data, in address order, with the last byte stored to each address.
TEST_P(stores_in_any_shape, walk_gives_the_blocks_holding_data_in_order)
{
    std::map<std::size_t, unsigned char> expected_bytes;
    for (const store& s : GetParam().stores()) {
        store_bytes(image, s.address, s.bytes.data(), s.bytes.size());
        for (std::size_t i = 0; i < s.bytes.size(); ++i)
            expected_bytes[s.address + i] = s.bytes[i];
    }
    std::map<std::size_t, std::vector<unsigned char>> expected_blocks;
    for (const auto& [address, byte] : expected_bytes) {
        std::size_t block_address = address / BLOCK_SIZE * BLOCK_SIZE;
        auto found = expected_blocks.try_emplace(block_address, BLOCK_SIZE, ERASED_BYTE).first;
        found->second[address - block_address] = byte;
    }
    for (auto it = expected_blocks.begin(); it != expected_blocks.end();) {
        bool erased = std::all_of(it->second.begin(), it->second.end(),
                                  [](unsigned char byte) { return byte == ERASED_BYTE; });
        it = erased ? expected_blocks.erase(it) : std::next(it);
    }

    // Twice, since the writer may walk the image again.
    for (int walk_number = 0; walk_number < 2; ++walk_number) {
        std::map<std::size_t, std::vector<unsigned char>> walked;
        block_walk walk;
        start_block_walk(image, walk);
        std::size_t address = 0;
        unsigned char block[BLOCK_SIZE];
        std::size_t previous = 0;
        while (next_block(image, walk, address, block)) {
            ASSERT_TRUE(walked.empty() || address > previous) << "address " << address;
            previous = address;
            walked[address] = std::vector<unsigned char>(block, block + BLOCK_SIZE);
        }
        ASSERT_EQ(walked, expected_blocks);
    }
    std::size_t checked = 0;
    for (const auto& [address, byte] : expected_bytes) {
        if (checked++ % 97 == 0) {
            ASSERT_EQ(image_byte(image, address), byte) << "address " << address;
        }
    }
}

// Cleared, the image walks as empty and takes new stores as a fresh one does.
TEST_P(stores_in_any_shape, clearing_erases_everything)
{
    for (const store& s : GetParam().stores())
        store_bytes(image, s.address, s.bytes.data(), s.bytes.size());
    clear_memory_image(image);
    block_walk walk;
    start_block_walk(image, walk);
    std::size_t address = 0;
    unsigned char block[BLOCK_SIZE];
    EXPECT_FALSE(next_block(image, walk, address, block));
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page)
        ASSERT_FALSE(page_holds_data(image, page));
    const unsigned char later[] = {1, 2};
    store_bytes(image, 0x30, later, sizeof later);
    start_block_walk(image, walk);
    ASSERT_TRUE(next_block(image, walk, address, block));
    EXPECT_EQ(address, 0x30u);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], ERASED_BYTE);
    EXPECT_FALSE(next_block(image, walk, address, block));
}

INSTANTIATE_TEST_SUITE_P(patterns, stores_in_any_shape, ::testing::ValuesIn(STORE_PATTERNS),
                         case_name());

}  // namespace
