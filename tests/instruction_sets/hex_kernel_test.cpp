// SPDX-License-Identifier: MIT
// Every instruction set's hex kernel that this machine runs, through the same tables: the digits
// it accepts, where decoding stops, the text it encodes, where it finds a line feed, and that it
// keeps to the bytes it is given.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "conversion/line_reader.h"
#include "instruction_sets/instruction_set.h"
#include "test_support.h"

namespace {

constexpr std::size_t GUARD = 32;  // bytes past each output that must stay as they were
constexpr unsigned char GUARD_BYTE = 0xEE;
constexpr std::size_t LONGEST_FIELD = 78;  // the digits of a whole piece after its type

// Each instruction set of this machine, forced by its name, as a test parameter named after it.
struct set_row {
    const char* name;
    const instruction_set* set;
    friend std::ostream& operator<<(std::ostream& out, const set_row& row)
    {
        return out << row.name;
    }
};

std::vector<set_row> sets_of_this_machine()
{
    std::vector<set_row> rows;
    for (const char* name : instruction_set_names()) {
        if (const instruction_set* set = instruction_set_named(name))
            rows.push_back({name, set});
    }
    return rows;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of the leading pairs of capital digits, by the plain definition.
std::vector<unsigned char> reference_decoding(const std::string& text)
{
    std::vector<unsigned char> bytes;
    for (std::size_t pair = 0; pair + 1 < text.size(); pair += 2) {
        int high = digit_value(text[pair]);
        int low = digit_value(text[pair + 1]);
        if (high < 0 || low < 0)
            break;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

// Decodes text through set from a buffer exactly as long as the digits, so that the
// sanitizers see any read past them; the output is followed by guard bytes that must survive.
struct decoded {
    std::size_t valid;
    std::vector<unsigned char> bytes;  // the valid ones
    bool guard_intact;
};

decoded decode_with(const instruction_set& set, const std::string& text)
{
    std::vector<char> input(text.begin(), text.end());
    std::vector<unsigned char> output(text.size() / 2 + GUARD, GUARD_BYTE);
    std::size_t valid = set.decode(input.data(), input.size(), output.data());
    bool guard_intact = true;
    for (std::size_t i = text.size() / 2; i < output.size(); ++i)
        guard_intact = guard_intact && output[i] == GUARD_BYTE;
    std::size_t kept = valid < text.size() / 2 ? valid : text.size() / 2;
    return {valid, std::vector<unsigned char>(output.data(), output.data() + kept), guard_intact};
}

// ---- decoding ----

struct decode_case {
    const char* name;
    std::string text;
    std::size_t valid;  // leading pairs of capital digits
    std::vector<unsigned char> bytes;
    friend std::ostream& operator<<(std::ostream& out, const decode_case& row)
    {
        return out << row.name;
    }
};

std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

std::vector<unsigned char> bytes_repeated(const std::vector<unsigned char>& bytes,
                                          std::size_t times)
{
    std::vector<unsigned char> result;
    for (std::size_t i = 0; i < times; ++i)
        result.insert(result.end(), bytes.begin(), bytes.end());
    return result;
}

const std::vector<unsigned char> EVERY_DIGIT_BYTES = {0x01, 0x23, 0x45, 0x67,
                                                      0x89, 0xAB, 0xCD, 0xEF};

const std::vector<decode_case> DECODE_CASES = {
    {"every_digit", "0123456789ABCDEF", 8, EVERY_DIGIT_BYTES},
    {"high_digit_first", "F0", 1, {0xF0}},
    {"nothing_to_decode", "", 0, {}},
    {"lower_case_is_not_a_digit", "ab", 0, {}},
    {"letter_after_f", "0G", 0, {}},
    {"slash_below_zero", "/0", 0, {}},
    {"colon_above_nine", "0:", 0, {}},
    {"at_sign_below_a", "@0", 0, {}},
    {"bracket_after_z", "0[", 0, {}},
    {"stops_at_a_terminator",
     std::string("12\0"
                 "4",
                 4),
     1,
     {0x12}},
    {"stops_at_a_line_feed", "1234\n5", 2, {0x12, 0x34}},
    {"high_bit_character",
     "\xC1"
     "0",
     0,
     {}},
    {"fault_in_the_last_of_eight", "1234567g", 3, {0x12, 0x34, 0x56}},
    {"fault_in_the_first_of_eight", "g2345678", 0, {}},
    {"fault_after_a_whole_step", "0123456789ABCDEF0x", 8, EVERY_DIGIT_BYTES},
    {"a_record_line_of_sixteen_bytes", repeated("0123456789ABCDEF", 2) + "0123456789AB", 22, {}},
    {"fault_in_the_overlapping_last_step",
     repeated("0123456789ABCDEF", 2) + "0123456789A\n",
     21,
     {}},
    {"fault_just_before_the_last_step", repeated("0123456789ABCDEF", 2) + "0G23456789AB", 16,
     bytes_repeated(EVERY_DIGIT_BYTES, 2)},
    {"longest_field", repeated("0123456789ABCDEF", 4) + "0123456789ABCD", 39, {}},
};

class hex_decoding : public ::testing::TestWithParam<std::tuple<set_row, decode_case>> {};

TEST_P(hex_decoding, decodes_capital_pairs_and_stops_at_anything_else)
{
    const decode_case& c = std::get<1>(GetParam());
    decoded result = decode_with(*std::get<0>(GetParam()).set, c.text);
    EXPECT_EQ(result.valid, c.valid);
    EXPECT_TRUE(result.guard_intact);
    if (!c.bytes.empty()) {
        EXPECT_EQ(result.bytes, c.bytes);
    }
}

// Names a case of an instruction set and a table row after both.
struct set_and_case_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<set_row, Row>>& info) const
    {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    }
};

INSTANTIATE_TEST_SUITE_P(kernels, hex_decoding,
                         ::testing::Combine(::testing::ValuesIn(sets_of_this_machine()),
                                            ::testing::ValuesIn(DECODE_CASES)),
                         set_and_case_name());

class every_kernel : public ::testing::TestWithParam<set_row> {};

// Every byte value at every position of every field length a piece can hold, against the
// plain definition of a digit.
TEST_P(every_kernel, stops_at_the_first_non_digit_wherever_it_stands)
{
    const instruction_set& set = *GetParam().set;
    const std::string digits = repeated("0123456789ABCDEF", 6);
    for (std::size_t length = 0; length <= LONGEST_FIELD; length += 2) {
        for (std::size_t position = 0; position < length; ++position) {
            for (unsigned value = 0; value < 256; ++value) {
                std::string text = digits.substr(position % 16, length);
                text[position] = static_cast<char>(value);
                decoded result = decode_with(set, text);
                std::vector<unsigned char> expected = reference_decoding(text);
                ASSERT_EQ(result.valid, expected.size())
                    << "length " << length << ", character " << value << " at " << position;
                ASSERT_EQ(result.bytes, expected) << "length " << length << ", at " << position;
                ASSERT_TRUE(result.guard_intact) << "length " << length;
            }
        }
    }
}

// ---- encoding ----

std::string reference_encoding(const std::vector<unsigned char>& bytes)
{
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

// Encodes from a buffer exactly as long as the bytes; "guard damaged" when it writes past them.
std::string encode_with(const instruction_set& set, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> input(bytes);
    std::vector<char> text(2 * bytes.size() + GUARD, static_cast<char>(GUARD_BYTE));
    set.encode(input.data(), input.size(), text.data());
    for (std::size_t i = 2 * bytes.size(); i < text.size(); ++i) {
        if (text[i] != static_cast<char>(GUARD_BYTE))
            return "guard damaged";
    }
    return std::string(text.data(), 2 * bytes.size());
}

struct encode_case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string text;
    friend std::ostream& operator<<(std::ostream& out, const encode_case& row)
    {
        return out << row.name;
    }
};

const std::vector<encode_case> ENCODE_CASES = {
    {"nothing", {}, ""},
    {"zero", {0x00}, "00"},
    {"erased", {0xFF}, "FF"},
    {"digits_around_the_letters", {0x09, 0x0A, 0x90, 0xA0, 0x9A, 0xA9}, "090A90A09AA9"},
    {"a_whole_step", bytes_repeated(EVERY_DIGIT_BYTES, 2), repeated("0123456789ABCDEF", 2)},
    {"a_record_with_its_checksum",
     {0x00, 0x12, 0x34, 0x50, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0,
      0xF0, 0x0F, 0x1F, 0x2F, 0x3F, 0x4F, 0x5F, 0x6F, 0x7F, 0xC3},
     "001234508090A0B0C0D0E0F00F1F2F3F4F5F6F7FC3"},
};

class hex_encoding : public ::testing::TestWithParam<std::tuple<set_row, encode_case>> {};

TEST_P(hex_encoding, spells_each_byte_as_two_capital_digits)
{
    const encode_case& c = std::get<1>(GetParam());
    EXPECT_EQ(encode_with(*std::get<0>(GetParam()).set, c.bytes), c.text);
}

INSTANTIATE_TEST_SUITE_P(kernels, hex_encoding,
                         ::testing::Combine(::testing::ValuesIn(sets_of_this_machine()),
                                            ::testing::ValuesIn(ENCODE_CASES)),
                         set_and_case_name());

// Every byte value at every position of every length up to a few steps.
TEST_P(every_kernel, encodes_every_byte_at_every_position)
{
    const instruction_set& set = *GetParam().set;
    constexpr std::size_t LONGEST = 48;
    for (std::size_t length = 1; length <= LONGEST; ++length) {
        for (std::size_t position = 0; position < length; ++position) {
            for (unsigned value = 0; value < 256; ++value) {
                std::vector<unsigned char> bytes(length);
                for (std::size_t i = 0; i < length; ++i)
                    bytes[i] = static_cast<unsigned char>(i * 37 + length);
                bytes[position] = static_cast<unsigned char>(value);
                ASSERT_EQ(encode_with(set, bytes), reference_encoding(bytes))
                    << "length " << length << ", byte " << value << " at " << position;
            }
        }
    }
}

// The first line feed of every window a piece can have, wherever it stands, with any byte before
// it and one more line feed or none after it, against memchr; the search may read past the
// window as far as the reader's slack, which is filled with line feeds that it must not report.
TEST_P(every_kernel, finds_the_first_line_feed_of_the_window_only)
{
    const instruction_set& set = *GetParam().set;
    for (std::size_t window = 1; window <= RAW_WINDOW; ++window) {
        for (std::size_t position = 0; position <= window; ++position) {
            for (unsigned value = 0; value < 256; ++value) {
                std::vector<char> text(window + SEARCH_SLACK, '\n');
                for (std::size_t i = 0; i < window; ++i)
                    text[i] = static_cast<char>(i == position ? '\n' : value == '\n' ? 'x' : value);
                const char* expected =
                    static_cast<const char*>(std::memchr(text.data(), '\n', window));
                ASSERT_EQ(set.find_line_feed(text.data(), window), expected)
                    << "window " << window << ", line feed at " << position << " after " << value;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kernels, every_kernel, ::testing::ValuesIn(sets_of_this_machine()),
                         case_name());

TEST(instruction_set_chooser, takes_the_first_of_the_list_and_ends_it_with_the_reference)
{
    std::vector<const instruction_set*> sets = instruction_sets_of_this_machine();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), &fastest_instruction_set());
    EXPECT_EQ(sets.back(), &reference_instruction_set());
    EXPECT_STREQ(reference_instruction_set().name, "table");
#if defined(S3NORM_NO_SIMD)
    EXPECT_STREQ(fastest_instruction_set().name, "table");
#elif defined(__x86_64__)
    // The Windows build too, whose stack's alignment the build sees to.
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_STREQ(fastest_instruction_set().name, "avx2");
    }
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Every 64-bit ARM processor has NEON.
    EXPECT_STREQ(fastest_instruction_set().name, "neon");
#endif
}

// A name finds the set of the list called so exactly, where this machine runs it, and nothing
// else: no other spelling, no part of a name, no name of the list that this machine lacks.
TEST(instruction_set_chooser, finds_a_set_by_its_exact_name_where_this_machine_runs_it)
{
    std::vector<const instruction_set*> here = instruction_sets_of_this_machine();
    std::vector<const char*> listed = instruction_set_names();
    ASSERT_FALSE(listed.empty());
    EXPECT_STREQ(listed.back(), "table");
    for (const char* name : listed) {
        const instruction_set* named = instruction_set_named(name);
        auto found = std::find_if(here.begin(), here.end(), [name](const instruction_set* set) {
            return std::strcmp(set->name, name) == 0;
        });
        EXPECT_EQ(named, found != here.end() ? *found : nullptr) << name;
    }
    EXPECT_EQ(instruction_set_named("table"), &reference_instruction_set());
    for (const char* unknown : {"", "TABLE", "Table", "table ", "tab", "tables", "scalar", "sse",
                                "avx", "avx512", "neon2", "--sets"})
        EXPECT_EQ(instruction_set_named(unknown), nullptr) << '"' << unknown << '"';
}

}  // namespace
