// SPDX-License-Identifier: MIT
// The pass of s3norm-map over one file: every record's checksum held to the sum of its bytes,
// at every length that a record can have and on every path that its line can take (a line of
// one block, a whole line, a piece), against a plain sum; and the ranges that the records set.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "map/file_map.h"
#include "test_support.h"

namespace {

constexpr unsigned MOST_DATA_BYTES = 32;  // the most in a line of 80 characters with its end
constexpr unsigned WRONG = 0x5A;          // turns a right checksum into a wrong one

struct record_line {
    std::string text;  // without its line end
    wrong_checksum checksum;
    std::uint32_t address;
    unsigned length;
};

// The same data on every run, seed by seed.
std::mt19937 random_from(std::uint32_t seed)
{
    return std::mt19937(seed);
}

// An S3 record of length random data bytes at address, with its right checksum or a wrong one.
record_line s3_line(std::uint32_t address, unsigned length, bool right, std::mt19937& random)
{
    std::vector<unsigned char> bytes{static_cast<unsigned char>(length + 5)};
    for (unsigned shift = 32; shift > 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(address >> (shift - 8)));
    for (unsigned i = 0; i < length; ++i)
        bytes.push_back(static_cast<unsigned char>(random()));
    unsigned sum = 0;
    for (unsigned char byte : bytes)
        sum += byte;
    unsigned expected = ~sum & 0xFF;
    unsigned given = right ? expected : expected ^ WRONG;
    bytes.push_back(static_cast<unsigned char>(given));
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text = "S3";
    for (unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return {text, {0, given, expected}, address, length};
}

// Reads content as the map's pass does.
file_map map_of(const std::string& content)
{
    std::FILE* stream = stream_holding(content);
    EXPECT_NE(stream, nullptr);
    std::vector<char> buffer(map_buffer_size());
    file_map map;
    joined_verdict verdict;
    EXPECT_TRUE(read_file_map(stream, buffer.data(), false, map, verdict)) << map.fault;
    (void)std::fclose(stream);
    return map;
}

// Joins lines into a file with line_end after each, and checks what the map finds in it: every
// record, every wrong checksum at its line with the right sum, and the ranges.
void expect_map_of(const std::vector<record_line>& lines, const std::string& line_end)
{
    std::string content;
    std::vector<wrong_checksum> wrong;
    address_ranges ranges;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        content += lines[i].text + line_end;
        if (lines[i].checksum.given != lines[i].checksum.expected)
            wrong.push_back({i + 1, lines[i].checksum.given, lines[i].checksum.expected});
        if (lines[i].length > 0)
            add_range(ranges, lines[i].address, lines[i].address + lines[i].length - 1);
    }
    merge_ranges(ranges);
    file_map map = map_of(content);
    EXPECT_EQ(map.records, lines.size());
    ASSERT_EQ(map.wrong_checksums.size(), wrong.size());
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        EXPECT_EQ(map.wrong_checksums[i].line, wrong[i].line);
        EXPECT_EQ(map.wrong_checksums[i].given, wrong[i].given) << wrong[i].line;
        EXPECT_EQ(map.wrong_checksums[i].expected, wrong[i].expected) << wrong[i].line;
    }
    const address_ranges& found = map.ranges[static_cast<std::size_t>(record_type::s3)];
    ASSERT_EQ(found.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(found[i].first, ranges[i].first);
        EXPECT_EQ(found[i].last, ranges[i].last);
    }
}

const char* const LINE_ENDS[] = {"\n", "\r\n"};

// Every length, right and wrong, in one file: all but its last lines are whole lines (or, past
// 32 bytes, pieces), with lines of one block among them.
TEST(file_map_checksums, hold_at_every_length_among_whole_lines)
{
    std::mt19937 random = random_from(7);
    for (const char* line_end : LINE_ENDS) {
        std::vector<record_line> lines;
        std::uint32_t address = 0x100;
        for (int repeat = 0; repeat < 3; ++repeat) {
            for (unsigned length = 0; length <= MOST_DATA_BYTES; ++length) {
                for (bool right : {true, false}) {
                    lines.push_back(s3_line(address, length, right, random));
                    address += 0x40;
                }
            }
        }
        expect_map_of(lines, line_end);
    }
}

// Each length alone in a file: a line that the end of the file follows is always a piece.
TEST(file_map_checksums, hold_at_every_length_in_a_piece)
{
    std::mt19937 random = random_from(11);
    for (const char* line_end : LINE_ENDS) {
        for (unsigned length = 0; length <= MOST_DATA_BYTES; ++length) {
            for (bool right : {true, false})
                expect_map_of({s3_line(0x2000, length, right, random)}, line_end);
        }
    }
}

// A file of lines of one block each, as this tool writes them, with wrong checksums among them
// and lines of other lengths that break the run.
TEST(file_map_checksums, hold_among_lines_of_one_block)
{
    std::mt19937 random = random_from(13);
    std::vector<record_line> lines;
    std::uint32_t address = 0x10000;
    for (int i = 0; i < 5000; ++i) {
        bool right = i % 97 != 13;
        unsigned length = i % 1000 == 999 ? 7 : 16;
        lines.push_back(s3_line(address, length, right, random));
        address += length;
    }
    expect_map_of(lines, "\n");
}

// A checksum that is no pair of capital digits, or that the line ends inside of, is told as
// none, on each path.
TEST(file_map_checksums, without_digits_are_none)
{
    std::mt19937 random = random_from(17);
    for (unsigned length : {0U, 5U, 16U, 31U, 32U}) {
        for (const char* checksum : {"G0", "0", "", "a1"}) {
            record_line line = s3_line(0x10, length, true, random);
            line.text.resize(line.text.size() - 2);
            line.text += checksum;
            line.checksum.given = NO_CHECKSUM;
            std::vector<record_line> lines(200, s3_line(0x1000, 16, true, random));
            lines[100] = line;
            expect_map_of(lines, "\n");
            expect_map_of({line}, "\n");
        }
    }
}

}  // namespace
