// SPDX-License-Identifier: MIT
// How the input is cut into pieces: the 80-character limit, CR LF, lone CR, Ctrl-Z and NUL.
#include <string>
#include <vector>

#include "conversion/line_reader.h"
#include "instruction_sets/instruction_set.h"
#include "test_support.h"

namespace {

// An instruction set's search for line feeds, as the reader takes it from a kernel.
struct search_of {
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = SEARCH_SLACK;
    const instruction_set* set;
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        return set->find_line_feed(text, window);
    }
};

std::vector<std::string> pieces_with(const instruction_set& set, const std::string& input,
                                     bool ends_last_line = false)
{
    std::FILE* stream = stream_holding(input);
    std::vector<char> chunk(INPUT_CHUNK_SIZE + SEARCH_SLACK);
    line_reader reader;
    start_line_reader(reader, stream, chunk.data());
    reader.ends_last_line = ends_last_line;
    std::vector<std::string> pieces;
    input_piece piece;
    while (read_piece(reader, piece, search_of{&set}))
        pieces.emplace_back(piece.text, piece.length);
    EXPECT_FALSE(reader.read_failed) << set.name;
    (void)std::fclose(stream);
    return pieces;
}

// The pieces of input as the reference cuts them; every other instruction set must agree.
std::vector<std::string> pieces_of(const std::string& input, bool ends_last_line = false)
{
    std::vector<std::string> expected =
        pieces_with(reference_instruction_set(), input, ends_last_line);
    for (const instruction_set* set : instruction_sets_of_this_machine())
        EXPECT_EQ(pieces_with(*set, input, ends_last_line), expected) << set->name;
    return expected;
}

struct piece_case {
    const char* name;
    std::string input;
    std::vector<std::string> pieces;
    friend std::ostream& operator<<(std::ostream& out, const piece_case& row)
    {
        return out << row.name;
    }
};

const std::string x79(79, 'x');
const std::string x80(80, 'x');

class piece_rules : public ::testing::TestWithParam<piece_case> {};

TEST_P(piece_rules, cut_as_a_windows_text_stream_with_fgets_would)
{
    EXPECT_EQ(pieces_of(GetParam().input), GetParam().pieces);
}

// The rows are laid out by hand, one case each, which clang-format would repack.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    reader, piece_rules,
    ::testing::Values(
        piece_case{"empty_input", "", {}},
        piece_case{"lines_keep_their_line_feed", "ab\ncd\n", {"ab\n", "cd\n"}},
        piece_case{"last_line_without_line_feed", "ab\ncd", {"ab\n", "cd"}},
        piece_case{"bare_line_feed", "\n\n", {"\n", "\n"}},
        piece_case{"seventy_nine_and_line_feed_is_one_piece", x79 + "\n", {x79 + "\n"}},
        piece_case{"eighty_and_line_feed_are_two_pieces", x80 + "\n", {x80, "\n"}},
        piece_case{"longer_line_is_cut_every_eighty", x80 + x80 + "ab\n", {x80, x80, "ab\n"}},
        piece_case{"cr_lf_becomes_line_feed", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
        piece_case{"cr_lf_counts_as_one_character", x79 + "\r\n", {x79 + "\n"}},
        piece_case{"cr_lf_after_eighty_is_its_own_piece", x80 + "\r\n", {x80, "\n"}},
        piece_case{"lone_cr_stays", "a\rb\n", {"a\rb\n"}},
        piece_case{"cr_at_end_of_input_stays", "ab\r", {"ab\r"}},
        piece_case{"cr_cr_lf_keeps_the_first", "a\r\r\n", {"a\r\n"}},
        piece_case{"lone_cr_counts_towards_eighty", x79 + "\r\r\n", {x79 + "\r", "\n"}},
        piece_case{"ctrl_z_ends_the_input",
                   "ab\ncd\x1A"
                   "ef\n",
                   {"ab\n", "cd"}},
        piece_case{"ctrl_z_first_gives_nothing",
                   "\x1A"
                   "ab\n",
                   {}},
        piece_case{"cr_before_ctrl_z_stays", "ab\r\x1A\n", {"ab\r"}},
        piece_case{"nul_bytes_are_ordinary",
                   std::string("a\0b\n\0\n", 6),
                   {std::string("a\0b\n", 4), std::string("\0\n", 2)}}),
    case_name());
// clang-format on

// With ends_last_line, as s3norm-map reads each of the files that it joins: the pieces of the
// file with a line feed after a last line that has none, and nothing after a Ctrl-Z.
class joined_piece_rules : public ::testing::TestWithParam<piece_case> {};

TEST_P(joined_piece_rules, end_the_last_line_as_joining_files_does)
{
    EXPECT_EQ(pieces_of(GetParam().input, true), GetParam().pieces);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    reader, joined_piece_rules,
    ::testing::Values(
        piece_case{"empty_input_stays_empty", "", {}},
        piece_case{"last_line_feed_kept", "ab\ncd\n", {"ab\n", "cd\n"}},
        piece_case{"last_line_gets_a_line_feed", "ab\ncd", {"ab\n", "cd\n"}},
        piece_case{"cr_at_the_end_becomes_cr_lf", "ab\r", {"ab\n"}},
        piece_case{"eighty_at_the_end_gets_its_own_line_feed", x80, {x80, "\n"}},
        piece_case{"eighty_ending_in_cr_gets_a_line_end", x79 + "\r", {x79 + "\n"}},
        piece_case{"nothing_after_ctrl_z", "ab\ncd\x1A", {"ab\n", "cd"}}),
    case_name());
// clang-format on

TEST(reader, a_line_feed_ends_a_last_line_that_straddles_reads)
{
    std::string input(INPUT_CHUNK_SIZE + 10, 'x');
    for (std::size_t at = 70; at < input.size(); at += 71)
        input[at] = '\n';
    std::vector<std::string> pieces = pieces_of(input, true);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().back(), '\n');
    std::string together;
    for (const std::string& piece : pieces)
        together += piece;
    EXPECT_EQ(together, input.back() == '\n' ? input : input + "\n");
}

TEST(reader, cr_lf_split_across_reads_is_still_one_line_end)
{
    // 5-byte lines put CR LF pairs across every boundary of the reader's chunks.
    constexpr std::size_t LINES = 3 * INPUT_CHUNK_SIZE / 5;
    std::string input;
    for (std::size_t i = 0; i < LINES; ++i)
        input += "abc\r\n";
    std::vector<std::string> pieces = pieces_of(input);
    ASSERT_EQ(pieces.size(), LINES);
    for (const std::string& piece : pieces)
        ASSERT_EQ(piece, "abc\n");
}

TEST(reader, read_error_is_reported_apart_from_end_of_input)
{
    std::FILE* stream = stream_failing_reads();
    ASSERT_NE(stream, nullptr);
    std::vector<char> chunk(INPUT_CHUNK_SIZE + SEARCH_SLACK);
    line_reader reader;
    start_line_reader(reader, stream, chunk.data());
    input_piece piece;
    EXPECT_FALSE(read_piece(reader, piece, search_of{&reference_instruction_set()}));
    EXPECT_TRUE(reader.read_failed);
    (void)std::fclose(stream);
}

}  // namespace
