// SPDX-License-Identifier: MIT
// Random sets of valid S3 records from fixed seeds, converted in-process: the output has the one
// shape that the tool writes, holds the last byte written to each address and 0xFF elsewhere,
// and converts again into itself. Each set also goes straight to the output, which must give the
// same where its records come in address order and hand over to the image where they do not;
// the same set sorted, its overlaps cut, must go straight through.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/block_writer.h"
#include "conversion/in_order_conversion.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "record_sets.h"
#include "test_support.h"

namespace {

constexpr std::size_t DATA_LINE_LENGTH = 46;  // without its line feed
const std::string TERMINATION_LINE = "S7050000008C6E";

struct conversion {
    load_status status;
    bool falls_back;  // of a straight conversion
    bool written;
    std::string output;
};

// Runs step on a fresh image, with a stream holding text as its input and an empty one as its
// output, and collects what the output holds then.
template <class Step>
conversion run_on_streams(const std::string& text, Step step)
{
    conversion result{load_status::read_error, false, false, ""};
    memory_image image{};
    if (!create_memory_image(image))
        return result;
    std::FILE* input = stream_holding(text);
    std::FILE* output = temporary_stream();
    if (input != nullptr && output != nullptr) {
        step(input, output, image, result);
        result.output = content_of(output);
    }
    if (input != nullptr)
        (void)std::fclose(input);
    if (output != nullptr)
        (void)std::fclose(output);
    release_memory_image(image);
    return result;
}

// Runs the loader and the writer on text as the tool does.
conversion convert(const std::string& text)
{
    return run_on_streams(
        text, [](std::FILE* input, std::FILE* output, memory_image& image, conversion& result) {
            result.status = load_s3_records(input, image, *fastest_instruction_set().load);
            result.written = write_s3_blocks(output, image, *fastest_instruction_set().write);
        });
}

// Converts text straight to the output, as the tool does for an input in order.
conversion convert_straight(const std::string& text)
{
    return run_on_streams(
        text, [](std::FILE* input, std::FILE* output, memory_image& image, conversion& result) {
            line_reader reader;
            start_line_reader(reader, input, transfer_buffer(image));
            in_order_result end = fastest_instruction_set().in_order->run(reader, output, image);
            result.status = end.status;
            result.falls_back = end.falls_back;
            result.written = !end.falls_back && end.status == load_status::ok;
        });
}

// Whether every record with data starts at or after the end of the one before.
bool in_address_order(const std::vector<record>& records)
{
    std::size_t end = 0;
    for (const record& r : records) {
        if (r.data.empty())
            continue;
        if (r.address < end)
            return false;
        end = r.address + r.data.size();
    }
    return true;
}

// The records sorted by address, each cut where it overlaps the one before; those left without
// data are dropped.
std::vector<record> sorted_without_overlaps(std::vector<record> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const record& a, const record& b) { return a.address < b.address; });
    std::vector<record> kept;
    std::size_t end = 0;
    for (record& r : records) {
        std::size_t overlap = end > r.address ? end - r.address : 0;
        if (overlap >= r.data.size())
            continue;
        r.data.erase(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(overlap));
        r.address += overlap;
        end = r.address + r.data.size();
        kept.push_back(std::move(r));
    }
    return kept;
}

// Empty when both hold the same bytes, else the first address where they differ.
std::string first_difference(const byte_map& written, const byte_map& expected)
{
    auto w = written.begin();
    auto e = expected.begin();
    while (w != written.end() && e != expected.end() && *w == *e) {
        ++w;
        ++e;
    }
    if (w == written.end() && e == expected.end())
        return "";
    std::size_t address = w == written.end()    ? e->first
                          : e == expected.end() ? w->first
                                                : std::min(w->first, e->first);
    auto show = [address](const byte_map& bytes) {
        auto found = bytes.find(address);
        return found == bytes.end() ? std::string("no byte") : std::to_string(found->second);
    };
    char where[32];
    (void)std::snprintf(where, sizeof where, "at address 0x%08zX", address);  // always fits
    return where + (" the output has " + show(written) + ", the records give " + show(expected));
}

unsigned digit_value(char digit)
{
    const std::string DIGITS = "0123456789ABCDEF";
    std::size_t value = DIGITS.find(digit);
    return value == std::string::npos ? 256 : static_cast<unsigned>(value);
}

// The byte written as two digits at text[at], or a value above 0xFF when they are not digits.
unsigned byte_at(const std::string& text, std::size_t at)
{
    return digit_value(text[at]) * 16 + digit_value(text[at + 1]);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Checks the shape of every line of output and collects the bytes that its data lines carry.
void check_shape_and_read(const std::string& output, byte_map& bytes)
{
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    std::vector<std::string> lines = lines_of(output);
    EXPECT_EQ(lines.back(), TERMINATION_LINE);
    lines.pop_back();
    std::size_t lowest_next = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(line.size(), DATA_LINE_LENGTH);
        ASSERT_EQ(line.substr(0, 4), "S315");
        unsigned sum = 0;
        std::size_t address = 0;
        for (std::size_t at = 2; at < DATA_LINE_LENGTH; at += 2) {
            unsigned byte = byte_at(line, at);
            ASSERT_LE(byte, 0xFFu) << "at character " << at;
            sum += byte;
            if (at >= 4 && at < 12)
                address = address << 8 | byte;
        }
        EXPECT_EQ(sum & 0xFF, 0xFFu) << "checksum";
        EXPECT_EQ(address % BLOCK_SIZE, 0u);
        EXPECT_GE(address, lowest_next) << "addresses must rise strictly";
        EXPECT_LE(address + BLOCK_SIZE, IMAGE_SIZE);
        lowest_next = address + BLOCK_SIZE;
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
            bytes[address + i] = static_cast<unsigned char>(byte_at(line, 12 + 2 * i));
    }
}

class random_records : public ::testing::TestWithParam<set_kind> {};

TEST_P(random_records, convert_to_sorted_blocks_of_the_last_writes_and_again_to_themselves)
{
    record_generator generator(GetParam());
    std::size_t sets = sampled(GetParam().sets);
    for (std::size_t set = 0; set < sets && !HasFailure(); ++set) {
        std::vector<record> records = generator.next_set();
        std::string input = generator.text_of(records);
        SCOPED_TRACE("set " + std::to_string(set) + " of input:\n" + input);

        conversion first = convert(input);
        ASSERT_EQ(first.status, load_status::ok);
        ASSERT_TRUE(first.written);
        byte_map written;
        check_shape_and_read(first.output, written);
        EXPECT_EQ(first_difference(written, expected_blocks(records)), "");

        conversion second = convert(first.output);
        EXPECT_EQ(second.status, load_status::ok);
        EXPECT_EQ(second.output, first.output) << "converting the output again changed it";

        conversion straight = convert_straight(input);
        if (in_address_order(records)) {
            EXPECT_FALSE(straight.falls_back);
        }
        EXPECT_EQ(straight.status, load_status::ok);
        if (!straight.falls_back) {
            EXPECT_EQ(straight.output, first.output) << "the straight output differs";
        }
        // The output is in order itself.
        EXPECT_EQ(convert_straight(first.output).output, first.output);

        std::vector<record> sorted = sorted_without_overlaps(records);
        std::string sorted_input = generator.text_of(sorted);
        conversion sorted_straight = convert_straight(sorted_input);
        ASSERT_TRUE(sorted_straight.written) << "sorted:\n" << sorted_input;
        EXPECT_EQ(sorted_straight.output, convert(sorted_input).output) << sorted_input;
        byte_map sorted_written;
        check_shape_and_read(sorted_straight.output, sorted_written);
        EXPECT_EQ(first_difference(sorted_written, expected_blocks(sorted)), "");

        // Patches over a few of the sorted records, every other one erasing its bytes: they go
        // into what was written unless they erase a block of it, whose record would have to go.
        std::vector<record> patched = sorted;
        for (std::size_t i = 0, n = 0; i < sorted.size(); i += 1 + sorted.size() / 3, ++n) {
            record patch = sorted[i];
            for (unsigned char& byte : patch.data)
                byte = n % 2 == 1 ? 0xFF : static_cast<unsigned char>(byte ^ 0xA5);
            patched.push_back(patch);
        }
        byte_map patched_blocks = expected_blocks(patched);
        bool patchable = true;
        for (const auto& written_byte : sorted_written)
            patchable = patchable && patched_blocks.count(written_byte.first) != 0;
        std::string patched_input = generator.text_of(patched);
        conversion patched_straight = convert_straight(patched_input);
        EXPECT_EQ(patched_straight.falls_back, !patchable) << patched_input;
        if (patched_straight.written) {
            EXPECT_EQ(patched_straight.output, convert(patched_input).output) << patched_input;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(sets, random_records, ::testing::ValuesIn(record_set_kinds()),
                         case_name());

}  // namespace
