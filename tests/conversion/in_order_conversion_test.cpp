// SPDX-License-Identifier: MIT
// Records in address order go straight to the output: through every instruction set, the output is
// the one that the image gives wherever no record overlaps or goes back, or where those that do
// only change blocks already written, and the conversion hands over to the image wherever
// others do or a write fails.
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/block_writer.h"
#include "conversion/in_order_conversion.h"
#include "conversion/input_order_peek.h"
#include "conversion/line_reader.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "kernels/record_format.h"
#include "test_support.h"

namespace {

struct conversion {
    load_status status;
    bool falls_back;
    std::string output;
};

// Runs step with a reader over a stream holding text, a fresh image and output, which is closed
// afterwards, and collects the status and what output holds then.
template <class Step>
conversion run_on_streams(const std::string& text, std::FILE* output, Step step)
{
    conversion result{load_status::read_error, false, ""};
    memory_image image{};
    std::FILE* input = stream_holding(text);
    if (create_memory_image(image) && input != nullptr && output != nullptr) {
        line_reader reader;
        start_line_reader(reader, input, transfer_buffer(image));
        in_order_result end = step(reader, image, output);
        result.status = end.status;
        result.falls_back = end.falls_back;
        result.output = content_of(output);
    }
    for (std::FILE* stream : {input, output}) {
        if (stream != nullptr)
            (void)std::fclose(stream);
    }
    release_memory_image(image);
    return result;
}

// Converts text through the image, as the tool does for records out of order.
conversion through_image(const instruction_set& set, const std::string& text)
{
    return run_on_streams(text, temporary_stream(),
                          [&set](line_reader& reader, memory_image& image, std::FILE* output) {
                              load_status status = set.load->run(reader, image);
                              if (status == load_status::ok && !set.write->run(output, image))
                                  ADD_FAILURE() << "a temporary stream could not be written";
                              return in_order_result{status, false};
                          });
}

// Converts text straight into output.
conversion straight(const instruction_set& set, const std::string& text, std::FILE* output)
{
    return run_on_streams(text, output,
                          [&set](line_reader& reader, memory_image& image, std::FILE* stream) {
                              return set.in_order->run(reader, stream, image);
                          });
}

// A record of count bytes at address; seed varies the data, and a seed of 0 gives erased bytes.
std::string record_line(std::uint32_t address, std::size_t count, unsigned seed)
{
    std::vector<unsigned char> data;
    for (std::size_t i = 0; i < count; ++i)
        data.push_back(
            static_cast<unsigned char>(seed == 0 ? 0xFF : std::size_t{seed} * 37 + i * 11));
    return s3_record(address, data) + "\n";
}

// count records of size bytes each, one after the other from address on.
std::string records_in_a_row(std::uint32_t address, std::size_t size, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += record_line(static_cast<std::uint32_t>(address + i * size), size,
                            static_cast<unsigned>(1 + i % 200));
    return text;
}

// count records of 4 bytes over records_in_a_row(0x1000, 32, 20000), each on a page of its own,
// so that the log keeps them, going back to the first page after the last.
std::string late_records(std::size_t count)
{
    constexpr std::size_t PAGES = std::size_t{32} * 20000 / IMAGE_PAGE_SIZE;
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += record_line(static_cast<std::uint32_t>(0x1000 + (i % PAGES) * IMAGE_PAGE_SIZE + 8),
                            4, static_cast<unsigned>(3 + i % 100));
    return text;
}

// count blocks of data, each followed by an erased block.
std::string records_with_gaps(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += record_line(static_cast<std::uint32_t>(2 * BLOCK_SIZE * i), BLOCK_SIZE,
                            static_cast<unsigned>(1 + i % 200));
    return text;
}

// count records into the gaps of records_with_gaps(20000), from the last gap to the first and
// past its end, so that each adds a record between those written before.
std::string late_records_into_gaps(std::size_t count)
{
    std::string text;
    for (std::size_t i = count; i > 0; --i)
        text += record_line(static_cast<std::uint32_t>(2 * BLOCK_SIZE * (i * 101) + BLOCK_SIZE),
                            1 + i % BLOCK_SIZE, static_cast<unsigned>(i));
    return text;
}

// The position of the last checksum digit in a line of record_line.
std::size_t last_checksum_digit(const std::string& line)
{
    return line.size() - 2;
}

// record_line(address, 16, seed) with a wrong checksum, still in capital digits.
std::string block_line_with_wrong_checksum(std::uint32_t address, unsigned seed)
{
    std::string line = record_line(address, BLOCK_SIZE, seed);
    char& digit = line[last_checksum_digit(line)];
    digit = digit == '0' ? '1' : '0';
    return line;
}

// Where the digits of a field stand in a line of record_line's of a whole block: from first up
// to end.
struct digit_span {
    std::size_t first;
    std::size_t end;
};
const digit_span ADDRESS_DIGITS{COUNT_POSITION + COUNT_BYTES * DIGITS_PER_BYTE, DATA_POSITION};
const digit_span DATA_DIGITS{DATA_POSITION, DATA_RECORD_LENGTH - 1 - DIGITS_PER_BYTE};
const digit_span CHECKSUM_DIGITS{DATA_DIGITS.end, DATA_RECORD_LENGTH - 1};

// A line of record_line's of a whole block at address, with a digit of span in a small letter;
// for ADDRESS_DIGITS, address must have a letter among its digits.
std::string block_line_with_small_digit(std::uint32_t address, digit_span span)
{
    for (unsigned seed = 1;; ++seed) {
        std::string line = record_line(address, BLOCK_SIZE, seed);
        for (std::size_t at = span.first; at < span.end; ++at) {
            if (line[at] >= 'A') {
                line[at] = static_cast<char>(line[at] - 'A' + 'a');
                return line;
            }
        }
    }
}

// record_line(address, 16, 1) with character in place of the one at position.
std::string block_line_but_for(std::uint32_t address, std::size_t position, char character)
{
    std::string line = record_line(address, BLOCK_SIZE, 1);
    line[position] = character;
    return line;
}

// count lines of whole blocks from 0 on, as record_line gives them but for every every-th one,
// whose checksum is wrong.
std::string block_lines_with_wrong_checksums(std::size_t count, std::size_t every)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        auto address = static_cast<std::uint32_t>(i * BLOCK_SIZE);
        auto seed = static_cast<unsigned>(1 + i % 200);
        text += i % every == 0 ? block_line_with_wrong_checksum(address, seed)
                               : record_line(address, BLOCK_SIZE, seed);
    }
    return text;
}

const std::string HEADER_LINE = "S00F000068656C6C6F202020202000003C\n";
const std::string COUNT_LINE = "S5030001FB\n";
const std::string FAULTY_LINE = "S3XY\n";

// How the straight conversion of a case ends.
const in_order_result CONVERTED{load_status::ok, false};
const in_order_result FALLS_BACK{load_status::ok, true};
const in_order_result UNKNOWN_FORMAT{load_status::unknown_format, false};
const in_order_result OUT_OF_RANGE{load_status::out_of_range, false};

struct order_case {
    const char* name;
    // Made by the test that needs it: the longest inputs take a while to format, which every
    // test program that lists the cases would pay for otherwise.
    std::string (*input)();
    in_order_result end;
    friend std::ostream& operator<<(std::ostream& out, const order_case& row)
    {
        return out << row.name;
    }
};

const std::vector<order_case> ORDER_CASES = {
    {"no_records", [] { return HEADER_LINE + COUNT_LINE; }, CONVERTED},
    {"one_aligned_block", [] { return record_line(0x10, 16, 1); }, CONVERTED},
    {"two_records_in_one_block_with_a_gap",
     [] { return record_line(0x00, 4, 1) + record_line(0x08, 4, 2); }, CONVERTED},
    {"record_ending_at_a_block_end_then_the_next_block",
     [] { return record_line(0x04, 12, 1) + record_line(0x10, 16, 2); }, CONVERTED},
    {"longest_record_over_three_blocks", [] { return record_line(0x0C, 32, 1); }, CONVERTED},
    {"adjacent_records_sharing_blocks",
     [] { return record_line(0x00, 10, 1) + record_line(0x0A, 10, 2) + record_line(0x14, 30, 3); },
     CONVERTED},
    {"erased_block_left_out", [] { return record_line(0x20, 16, 0) + record_line(0x30, 16, 1); },
     CONVERTED},
    {"erased_bytes_alone_in_the_last_block", [] { return record_line(0x05, 3, 0); }, CONVERTED},
    {"first_and_last_block_of_the_image",
     [] { return record_line(0x0, 1, 1) + record_line(IMAGE_SIZE - BLOCK_SIZE, 16, 2); },
     CONVERTED},
    {"record_ending_at_the_image_end", [] { return record_line(IMAGE_SIZE - 3, 3, 1); }, CONVERTED},
    {"record_without_data_may_go_back",
     [] { return record_line(0x100, 8, 1) + record_line(0x0, 0, 1) + record_line(0x200, 8, 2); },
     CONVERTED},
    {"other_lines_between_records",
     [] { return HEADER_LINE + record_line(0x40, 20, 1) + COUNT_LINE + record_line(0x60, 4, 2); },
     CONVERTED},
    {"records_over_many_output_chunks", [] { return records_in_a_row(0x1004, 28, 30000); },
     CONVERTED},
    {"same_address_twice", [] { return record_line(0x40, 4, 1) + record_line(0x40, 4, 2); },
     CONVERTED},
    {"overlap_by_one_byte", [] { return record_line(0x40, 8, 1) + record_line(0x47, 4, 2); },
     CONVERTED},
    {"back_inside_the_block_still_open",
     [] { return record_line(0x48, 4, 1) + record_line(0x40, 4, 2); }, CONVERTED},
    {"patches_over_blocks_written_long_before",
     [] {
         return records_in_a_row(0x1000, 32, 20000) + record_line(0x1000, 3, 7) +
                record_line(0x1000 + 32 * 10000 + 14, 4, 8) +
                record_line(0x1000 + 32 * 19999, 32, 9) + record_line(0x1000 + 32 * 500 + 5, 1, 9);
     },
     CONVERTED},
    {"patch_then_a_few_records_past_the_end",
     [] {
         return records_in_a_row(0x1000, 32, 100) + record_line(0x1010, 16, 3) +
                records_in_a_row(0x1000 + 32 * 100, 8, 20) +
                record_line(0x1000 + 32 * 100 + 200, 4, 0);
     },
     CONVERTED},
    {"patch_then_many_records_past_the_end",
     [] {
         return records_in_a_row(0x1000, 32, 100) + record_line(0x1010, 16, 3) +
                records_in_a_row(0x1000 + 32 * 100, 32, 1000);
     },
     FALLS_BACK},
    {"erased_bytes_into_a_gap",
     [] { return record_line(0x00, 16, 1) + record_line(0x100, 16, 2) + record_line(0x80, 4, 0); },
     CONVERTED},
    {"back_before_the_first_record",
     [] { return records_in_a_row(0x1000, 32, 20000) + record_line(0x0, 1, 1); }, CONVERTED},
    {"data_into_a_gap",
     [] { return record_line(0x00, 16, 1) + record_line(0x100, 16, 2) + record_line(0x80, 4, 3); },
     CONVERTED},
    {"late_records_rewriting_a_whole_page",
     [] {
         return records_in_a_row(0x1000, 32, 20000) +
                records_in_a_row(0x3000, 32, IMAGE_PAGE_SIZE / 32);
     },
     CONVERTED},
    {"many_records_into_gaps_of_a_long_output",
     [] { return records_with_gaps(20000) + late_records_into_gaps(200); }, CONVERTED},
    {"patch_that_erases_a_block",
     [] { return record_line(0x40, 16, 1) + record_line(0x40, 16, 0); }, FALLS_BACK},
    {"as_many_late_records_as_are_patched",
     [] { return records_in_a_row(0x1000, 32, 20000) + late_records(MAX_LATE_RECORDS); },
     CONVERTED},
    {"more_late_records_than_are_patched",
     [] { return records_in_a_row(0x1000, 32, 20000) + late_records(MAX_LATE_RECORDS + 1); },
     FALLS_BACK},
    // Lines of whole blocks as the output holds them are copied as they stand; any other is
    // formatted anew.
    {"lines_as_written_over_many_chunks", [] { return records_in_a_row(0x0, 16, 100000); },
     CONVERTED},
    {"line_as_written_but_for_a_wrong_checksum",
     [] { return block_line_with_wrong_checksum(0x10, 1); }, CONVERTED},
    // A line that is such a record but for one character, in each field, is converted anew, or
    // ends the conversion with the message that any other way would give.
    {"line_as_written_but_for_a_small_s", [] { return block_line_but_for(0x10, 0, 's'); },
     UNKNOWN_FORMAT},
    {"line_as_written_but_for_its_type",
     [] { return block_line_but_for(0x10, TYPE_POSITION, '2'); }, CONVERTED},
    {"line_as_written_but_for_a_count_one_less",
     [] { return block_line_but_for(0x10, COUNT_POSITION + 1, '4'); }, CONVERTED},
    {"line_as_written_but_for_a_count_one_more",
     [] { return block_line_but_for(0x10, COUNT_POSITION + 1, '6'); }, CONVERTED},
    {"line_as_written_but_for_a_small_address_digit",
     [] { return block_line_with_small_digit(0xA0, ADDRESS_DIGITS); }, UNKNOWN_FORMAT},
    {"line_as_written_but_for_a_small_data_digit",
     [] { return block_line_with_small_digit(0x10, DATA_DIGITS); }, UNKNOWN_FORMAT},
    {"line_as_written_but_for_a_small_checksum_digit",
     [] { return block_line_with_small_digit(0x10, CHECKSUM_DIGITS); }, CONVERTED},
    {"line_as_written_but_past_the_image_end",
     [] { return record_line(0x0, 16, 1) + record_line(IMAGE_SIZE, 16, 2); }, OUT_OF_RANGE},
    {"lines_as_written_among_wrong_checksums",
     [] { return block_lines_with_wrong_checksums(30000, 997); }, CONVERTED},
    // A record without data between them is read as a piece, which leaves the block open.
    {"line_as_written_after_a_block_still_open",
     [] { return record_line(0x00, 4, 1) + record_line(0x0, 0, 1) + record_line(0x10, 16, 2); },
     CONVERTED},
    {"line_as_written_going_back_to_a_gap",
     [] { return record_line(0x40, 16, 1) + record_line(0x20, 16, 2); }, CONVERTED},
    {"line_as_written_of_an_unaligned_block", [] { return record_line(0x18, 16, 1); }, CONVERTED},
    {"faulty_line_after_records_in_order",
     [] { return records_in_a_row(0x1000, 32, 20000) + FAULTY_LINE; }, UNKNOWN_FORMAT},
    {"record_out_of_range_after_records_in_order",
     [] { return record_line(0x0, 16, 1) + record_line(IMAGE_SIZE - 1, 2, 2); }, OUT_OF_RANGE},
    {"faulty_line_after_records_out_of_order",
     [] { return record_line(0x40, 4, 1) + record_line(0x40, 4, 2) + FAULTY_LINE; },
     UNKNOWN_FORMAT},
    {"faulty_line_after_records_that_need_the_image",
     [] { return record_line(0x40, 4, 1) + record_line(0x00, 4, 2) + FAULTY_LINE; },
     UNKNOWN_FORMAT},
    {"faulty_line_after_more_late_records_than_are_patched",
     [] {
         return records_in_a_row(0x1000, 32, 20000) + records_in_a_row(0x1000, 32, 20000) +
                FAULTY_LINE;
     },
     FALLS_BACK},
};

std::string with_crlf(const std::string& text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

class in_order : public ::testing::TestWithParam<order_case> {};

// Each input goes as it is, with CR LF line ends, and followed by lines that give every line of
// it a whole window in the chunk, where the SIMD loops take records whole.
TEST_P(in_order, converts_as_the_image_does_or_hands_over_to_it)
{
    const order_case& c = GetParam();
    std::string lines_after;
    while (lines_after.size() <= RAW_WINDOW)
        lines_after += COUNT_LINE;
    const std::string plain = c.input();
    for (const std::string& input : {plain, with_crlf(plain), plain + lines_after}) {
        for (const instruction_set* set : instruction_sets_of_this_machine()) {
            SCOPED_TRACE(std::string(set->name) + (input == plain ? "" : ", variant"));
            conversion result = straight(*set, input, temporary_stream());
            EXPECT_EQ(result.falls_back, c.end.falls_back);
            if (c.end.falls_back)
                continue;
            EXPECT_EQ(result.status, c.end.status);
            conversion expected = through_image(*set, input);
            EXPECT_EQ(expected.status, c.end.status);
            if (c.end.status == load_status::ok) {
                EXPECT_TRUE(result.output == expected.output)
                    << "the straight output differs from the image's";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(inputs, in_order, ::testing::ValuesIn(ORDER_CASES), case_name());

// A failed write cannot be reported yet, since a faulty line later in the input would have to
// be reported instead, so it hands over to the image, which reads the input again.
TEST(in_order_writes, that_fail_hand_over_to_the_image)
{
    for (const std::string& input : {std::string(), records_in_a_row(0x0, 32, 20000)}) {
        for (const instruction_set* set : instruction_sets_of_this_machine()) {
            SCOPED_TRACE(set->name);
            std::FILE* failing = stream_failing_writes();
            ASSERT_NE(failing, nullptr);
            EXPECT_TRUE(straight(*set, input, failing).falls_back);
        }
    }
}

// Records of 32 bytes, one a line, over size bytes from start.
std::string records_from(std::uint32_t start, std::uint32_t size)
{
    constexpr std::uint32_t RECORD_BYTES = 32;
    std::string lines;
    for (std::uint32_t address = start; address < start + size; address += RECORD_BYTES)
        lines += s3_record(address, std::vector<unsigned char>(RECORD_BYTES, 0x5A)) + "\n";
    return lines;
}

constexpr std::uint32_t HIGH_REGION = 0x00100000;

struct peek_case {
    const char* name;
    std::string (*input)();
    std::size_t fewest_below;  // the count looked for, or the range it must lie in
    std::size_t most_below;
    friend std::ostream& operator<<(std::ostream& stream, const peek_case& row)
    {
        return stream << row.name;
    }
};

const peek_case PEEK_CASES[] = {
    {"records_in_order", [] { return records_from(0, 0x4000) + records_from(HIGH_REGION, 0x4000); },
     0, 0},
    {"region_listed_last",
     [] { return records_from(HIGH_REGION, 0x4000) + records_from(0, 300 * 32); }, 300, 300},
    {"header_before_the_first_record_and_termination_after_the_last",
     [] {
         return "S00600004844521B\n" + records_from(HIGH_REGION, 0x100) + records_from(0, 0x100) +
                "S70500000000FA\n";
     },
     8, 8},
    {"records_patched_in_above_the_first_one",
     [] { return records_from(0x1000, 0x4000) + records_from(0x2000, 0x400); }, 0, 0},
    // The last part starts inside a line, which is not read; every whole line after it is.
    {"long_input_whose_last_part_holds_only_the_low_region",
     [] { return records_from(HIGH_REGION, 0x100000) + records_from(0, 0x10000); },
     MAX_LATE_RECORDS + 1, PEEK_TAIL_BYTES / 64},
    {"first_part_without_an_s3_record",
     [] {
         return std::string(PEEK_HEAD_BYTES, '\n') + records_from(HIGH_REGION, 0x100) +
                records_from(0, 0x100);
     },
     0, 0},
    {"last_line_cut_short_in_its_address",
     [] { return records_from(HIGH_REGION, 0x100) + records_from(0, 0x40) + "S3250000"; }, 2, 2},
    {"address_with_a_non_digit", [] { return records_from(HIGH_REGION, 0x100) + "S3250000G000\n"; },
     0, 0},
    {"empty_input", [] { return std::string(); }, 0, 0},
};

class order_peek : public ::testing::TestWithParam<peek_case> {};

// The look at both ends of an input counts the records at its end that start below its first,
// as many as a straight conversion would find late there, and leaves the input at its start.
TEST_P(order_peek, counts_the_records_at_the_end_below_the_first_and_rewinds)
{
    const std::string text = GetParam().input();
    std::FILE* input = stream_holding(text);
    ASSERT_NE(input, nullptr);
    std::size_t below = SIZE_MAX;
    EXPECT_TRUE(count_records_below_start_at_end(input, below));
    EXPECT_GE(below, GetParam().fewest_below);
    EXPECT_LE(below, GetParam().most_below);
    EXPECT_EQ(std::ftell(input), 0);
    EXPECT_EQ(content_of(input), text);
    (void)std::fclose(input);
}

INSTANTIATE_TEST_SUITE_P(inputs, order_peek, ::testing::ValuesIn(PEEK_CASES), case_name());

}  // namespace
