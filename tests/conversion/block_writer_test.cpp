// SPDX-License-Identifier: MIT
// What the writer makes of an image: exact lines, checksums, skipped blocks and write failures.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion/block_writer.h"
#include "instruction_sets/instruction_set.h"
#include "test_support.h"

namespace {

// The closing record of each expected output. Its last byte is the ones' complement of the sum of
// those before it: 05 + 8C = 91 in hex, which gives 6E.
const std::string TERMINATION = "S7050000008C6E\n";

// Bytes stored from address upwards; they may start in mid-block and run over into the next block
// or page.
struct poke {
    std::uint32_t address;
    std::vector<unsigned char> bytes;
};

// The pokes are stored in the order listed, and output is the whole expected text, termination
// included.
struct write_case {
    const char* name;
    std::vector<poke> pokes;
    std::string output;
    // GoogleTest prints a parameter through this operator, so a failing case shows its name
    // instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const write_case& row)
    {
        return out << row.name;
    }
};

// GoogleTest builds a new fixture for each case and test, so pokes from one case do not reach
// another.
class writer : public image_test, public ::testing::WithParamInterface<write_case> {
protected:
    std::string written()
    {
        std::FILE* stream = temporary_stream();
        // EXPECT rather than ASSERT, because an ASSERT can only return from a void function.
        EXPECT_TRUE(write_s3_blocks(stream, image, *fastest_instruction_set().write));
        // Must come before fclose, since the content is read back through the open stream.
        std::string content = content_of(stream);
        (void)std::fclose(stream);
        return content;
    }
};

TEST_P(writer, writes_every_block_holding_data_in_address_order)
{
    for (const poke& p : GetParam().pokes)
        store_bytes(image, p.address, p.bytes.data(), p.bytes.size());
    EXPECT_EQ(written(), GetParam().output);
}

// The writer runs the loop of the fastest instruction set; the loops of the others must agree.
TEST_P(writer, every_instruction_set_writes_the_same)
{
    for (const poke& p : GetParam().pokes)
        store_bytes(image, p.address, p.bytes.data(), p.bytes.size());
    // The sets share one image, so this also fails if a writing loop changes the image it reads.
    for (const instruction_set* set : instruction_sets_of_this_machine()) {
        std::FILE* stream = temporary_stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(set->write->run(stream, image)) << set->name;
        EXPECT_EQ(content_of(stream), GetParam().output) << set->name;
        (void)std::fclose(stream);
    }
}

const std::vector<unsigned char> ALL_ERASED(16, 0xFF);

// A block is 16 bytes and gets a line only if some byte differs from 0xFF. Four bytes at 0x14
// therefore give the line of block 0x10, with 0xFF around them. Its bytes from the count on, 15 +
// 10 + twelve FF + 01 to 04, sum to C23 in hex; the low byte 23 is complemented to DC. The case
// with a byte in either half sets bytes 0, 7, 8 and 15 of four blocks, the ends of both 8-byte
// halves.
INSTANTIATE_TEST_SUITE_P(
    blocks, writer,
    ::testing::Values(write_case{"untouched_image_gives_only_the_termination", {}, TERMINATION},
                      write_case{"data_in_mid_block",
                                 {{0x14, {1, 2, 3, 4}}},
                                 "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\n" + TERMINATION},
                      write_case{"last_byte_of_the_image",
                                 {{0x01FFFFFF, {0x5A}}},
                                 "S31501FFFFF0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5AB0\n" + TERMINATION},
                      write_case{"first_block_all_zero",
                                 {{0, std::vector<unsigned char>(16, 0)}},
                                 "S3150000000000000000000000000000000000000000EA\n" + TERMINATION},
                      write_case{"checksum_carries_only_the_low_byte",
                                 {{0x01234560,
                                   {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x0F, 0x1F,
                                    0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F}}},
                                 "S315012345608090A0B0C0D0E0F00F1F2F3F4F5F6F7F29\n" + TERMINATION},
                      write_case{
                          "blocks_set_to_erased_bytes_vanish", {{0x40, ALL_ERASED}}, TERMINATION},
                      write_case{"a_non_erased_byte_in_either_half_keeps_the_block",
                                 {{0x00, {0xFE}}, {0x17, {0x00}}, {0x28, {0x7F}}, {0x3F, {0xEF}}},
                                 "S31500000000FEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFB\n"
                                 "S31500000010FFFFFFFFFFFFFF00FFFFFFFFFFFFFFFFE9\n"
                                 "S31500000020FFFFFFFFFFFFFFFF7FFFFFFFFFFFFFFF5A\n"
                                 "S31500000030FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFDA\n" +
                                     TERMINATION},
                      write_case{"record_across_a_page_boundary",
                                 {{0xFFC, {1, 2, 3, 4, 5, 6, 7, 8}}},
                                 "S31500000FF0FFFFFFFFFFFFFFFFFFFFFFFF01020304ED\n"
                                 "S3150000100005060708FFFFFFFFFFFFFFFFFFFFFFFFCC\n" +
                                     TERMINATION},
                      write_case{"page_written_only_with_erased_bytes",
                                 {{0x3000, std::vector<unsigned char>(4096, 0xFF)}},
                                 TERMINATION},
                      write_case{"ascending_whatever_was_set_first",
                                 {{0x01FFFFF0, {0x11}}, {0x1000, {0x22}}, {0x20, {0x33}}},
                                 "S31500000020"
                                 "33FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                 "A6\n"
                                 "S31500001000"
                                 "22FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                 "C7\n"
                                 "S31501FFFFF0"
                                 "11FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                 "F9\n" +
                                     TERMINATION}),
    case_name());

// A fixture without a parameter, as tests on writer would need a write_case.
class writer_steps : public image_test {};

TEST_F(writer_steps, a_full_image_is_one_line_per_block_with_valid_checksums)
{
    std::vector<unsigned char> pattern(IMAGE_SIZE);
    // Neighbouring bytes differ by 7 or 8, so no block is all 0xFF and none is left out. The
    // shifted term changes the pattern every 2048 bytes.
    for (std::size_t i = 0; i < IMAGE_SIZE; ++i)
        pattern[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    store_bytes(image, 0, pattern.data(), pattern.size());
    std::FILE* stream = temporary_stream();
    ASSERT_TRUE(write_s3_blocks(stream, image, *fastest_instruction_set().write));
    std::string content = content_of(stream);
    (void)std::fclose(stream);

    // S3, 2 count digits, 8 address digits, 32 data digits, 2 checksum digits and the line feed: 2
    // + 2 + 8 + 32 + 2 + 1.
    constexpr std::size_t LINE_LENGTH = 47;
    // Has to stop the test on a mismatch, because the loop below indexes content by line.
    ASSERT_EQ(content.size(), IMAGE_SIZE / BLOCK_SIZE * LINE_LENGTH + TERMINATION.size());
    for (std::size_t line = 0; line < IMAGE_SIZE / BLOCK_SIZE; ++line) {
        const char* text = content.data() + line * LINE_LENGTH;
        unsigned sum = 0;
        // Starts after S3 and ends before the line feed. With the checksum included, the low byte
        // of the sum is FF, as in 15 + EA for the all-zero block at 0.
        for (std::size_t digit = 2; digit < LINE_LENGTH - 1; digit += 2)
            sum += static_cast<unsigned>(std::stoul(std::string(text + digit, 2), nullptr, 16));
        ASSERT_EQ(sum & 0xFF, 0xFFu) << "line " << line;
        // Line n must carry address n * BLOCK_SIZE, which rules out missing, repeated or swapped
        // blocks.
        ASSERT_EQ(std::stoul(std::string(text + 4, 8), nullptr, 16), line * BLOCK_SIZE);
    }
    EXPECT_EQ(content.substr(content.size() - TERMINATION.size()), TERMINATION);
}

TEST_F(writer_steps, write_failure_is_reported)
{
    // Zero differs from the erased 0xFF, so the writer has a data line to write besides the
    // termination.
    const unsigned char zero = 0;
    store_bytes(image, 0, &zero, 1);
    std::FILE* failing = stream_failing_writes();
    ASSERT_NE(failing, nullptr);
    EXPECT_FALSE(write_s3_blocks(failing, image, *fastest_instruction_set().write));
    (void)std::fclose(failing);
}

}  // namespace
