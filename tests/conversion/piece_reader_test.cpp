// SPDX-License-Identifier: MIT
// How the input is cut into pieces: the 80-character limit, CR LF, lone CR, Ctrl-Z and NUL.
#include <string>
#include <vector>

#include "conversion/instruction_set.h"
#include "conversion/piece_reader.h"
#include "test_support.h"

namespace {

// An instruction set's search for line feeds, as the reader takes it from a kernel.
struct search_of {
    // The same amount that both chunk buffers below are given beyond INPUT_CHUNK_SIZE; raising it
    // without enlarging those buffers would announce more room than they have.
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = SEARCH_SLACK;
    // Borrowed: the set must outlive the search, which goes through this pointer at each call.
    const instruction_set* set;
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        return set->find_line_feed(text, window);
    }
};

// Runs a whole input through one set's search and copies each piece into a string of its own, so
// that results from different sets can be compared after the reader and its chunk are gone.
std::vector<std::string> pieces_with(const instruction_set& set, const std::string& input)
{
    std::FILE* stream = stream_holding(input);
    std::vector<char> chunk(INPUT_CHUNK_SIZE + SEARCH_SLACK);
    piece_reader reader;
    start_piece_reader(reader, stream, chunk.data());
    std::vector<std::string> pieces;
    input_piece piece;
    // The explicit length keeps NUL bytes: "a\0b\n" has to come out as 4 characters, where a copy
    // up to the first NUL would give 1.
    while (read_piece(reader, piece, search_of{&set}))
        pieces.emplace_back(piece.text, piece.length);
    // read_piece returns false for a failed read as well as at the end, so without this check an
    // input cut off by an error would pass for a short one.
    EXPECT_FALSE(reader.read_failed) << set.name;
    (void)std::fclose(stream);
    return pieces;
}

// The pieces of input as the reference cuts them; every other instruction set must agree.
std::vector<std::string> pieces_of(const std::string& input)
{
    std::vector<std::string> expected = pieces_with(reference_instruction_set(), input);
    for (const instruction_set* set : instruction_sets_of_this_machine())
        EXPECT_EQ(pieces_with(*set, input), expected) << set->name;
    // The reference's pieces go back to the caller, whose comparison with hand-written pieces then
    // covers the other sets too, since each was held to the same result.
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

// With a line feed, 79 characters make 80 and fit one piece; 80 make 81, which is cut into 80 and
// a lone line feed.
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

TEST(reader, cr_lf_split_across_reads_is_still_one_line_end)
{
    // 5-byte lines put CR LF pairs across every boundary of the reader's chunks.
    constexpr std::size_t LINES = 3 * INPUT_CHUNK_SIZE / 5;
    std::string input;
    for (std::size_t i = 0; i < LINES; ++i)
        input += "abc\r\n";
    std::vector<std::string> pieces = pieces_of(input);
    // A CR left in front of its line feed at a chunk boundary would give "abc\r\n", still one
    // piece, so the count alone would miss it and each text is compared too.
    ASSERT_EQ(pieces.size(), LINES);
    for (const std::string& piece : pieces)
        ASSERT_EQ(piece, "abc\n");
}

TEST(reader, read_error_is_reported_apart_from_end_of_input)
{
    std::FILE* stream = stream_failing_reads();
    ASSERT_NE(stream, nullptr);
    std::vector<char> chunk(INPUT_CHUNK_SIZE + SEARCH_SLACK);
    piece_reader reader;
    start_piece_reader(reader, stream, chunk.data());
    input_piece piece;
    EXPECT_FALSE(read_piece(reader, piece, search_of{&reference_instruction_set()}));
    // The false above looks the same as for an empty input; only this flag tells a caller that the
    // input is incomplete.
    EXPECT_TRUE(reader.read_failed);
    (void)std::fclose(stream);
}

}  // namespace
