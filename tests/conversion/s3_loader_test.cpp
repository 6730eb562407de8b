// SPDX-License-Identifier: MIT
// The loader's checks, in the order that decides the reported error.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion/line_reader.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "test_support.h"

namespace {

// ---- load_s3_records ----

std::vector<unsigned char> bytes_from(unsigned char first, std::size_t count)
{
    // A count of zero gives an empty vector, which is how record_of_count would build a record of
    // count 5.
    std::vector<unsigned char> bytes(count);
    // The sum is cut to its low byte, so a run that passes 0xFF goes on at 0x00: first 0xFE and
    // count 4 give FE, FF, 00, 01.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// A record of count 0x25, 0x26, 0x27 or 0x28 at 0x100, data 0x00, 0x01 and so on.
std::string record_of_count(unsigned count)
{
    // The count covers four address bytes, the data and one checksum byte, so count 0x25 (37)
    // carries 32 data bytes. The line is 4 + 2 * count characters long: 78 for 0x25, which still
    // fits a piece of 80 with its line feed, 80 for 0x26, whose line feed becomes a piece of its
    // own, and 82 for 0x27, whose checksum is cut off. For 0x28 even the last data digits fall
    // past the 80. A count below 5 would wrap the unsigned subtraction and must not be passed.
    return s3_record(0x100, bytes_from(0, count - 5));
}

// One input with the outcome it must have. The same rows feed the load through load_s3_records and
// the loads that run each instruction set's loop directly, so a row must hold for the reference
// and the SIMD loops alike.
struct load_case {
    const char* name;
    std::string input;
    // The first check that fails decides this value. "S329zzzz" has both a count that is too large
    // and an address without digits, and expects too_long because the count is judged before the
    // address is read.
    load_status status;
    std::uint32_t address;  // where expected starts
    // Compared after a failed load too. A lone 0xFF, the value of an erased byte, shows that a
    // rejected record left nothing at that address. An empty list compares no bytes, so such a row
    // tests the status alone.
    std::vector<unsigned char> expected;
    // GoogleTest prints a parameter through this operator; without it a failure would show the raw
    // bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const load_case& row)
    {
        return out << row.name;
    }
};

const std::vector<unsigned char> NOTHING;

// Records of 16 bytes from 0x1000 on, more than the reader's chunk holds, so that the last line
// stands in a chunk refilled over older lines.
std::string records_past_a_chunk()
{
    std::string records;
    // The length of the text ends the loop, not a number of records. Each pass adds 47 characters:
    // 4 for type and count, 8 for the address, 32 for data, 2 for the checksum and the line feed.
    // The data starts with the low byte of the address, so the record at 0x1010 holds 10 to 1F.
    // Starting at 0x1000 keeps these records clear of 0x14, where the record that follows them is
    // checked.
    for (std::uint32_t address = 0x1000; records.size() < INPUT_CHUNK_SIZE + 1000; address += 16)
        records += s3_record(address, bytes_from(static_cast<unsigned char>(address), 16)) + "\n";
    return records;
}
// With its line feed this makes 80 characters, the most that one piece holds. One more "0" pushes
// the line feed, or whatever follows, into the next piece, which the loader then takes for a new
// line.
const std::string HEADER_79 = "S0" + std::string(77, '0');
// Count 09 is four address bytes, four data bytes and the checksum. The checksum is the complement
// of the low byte of the sum: 09 + 14 + 01 + 02 + 03 + 04 = 27, which gives D8.
const std::string RECORD_AT_0x14 = "S3090000001401020304D8";
const std::vector<unsigned char> DATA_AT_0x14 = {0x01, 0x02, 0x03, 0x04};

// The fixture brings its own test base class through image_test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second test base.
class loader : public image_test, public ::testing::WithParamInterface<load_case> {};

// Reads just as many bytes as the row expects, so the vectors compare by content and never differ
// in length.
std::vector<unsigned char> bytes_held(const memory_image& image, const load_case& c)
{
    std::vector<unsigned char> held;
    for (std::size_t i = 0; i < c.expected.size(); ++i)
        held.push_back(image_byte(image, c.address + i));
    return held;
}

// Status and bytes are checked apart, so a row can expect an error together with stored data.
// Count 0x26 with a line feed does: its 33 bytes are in the image before the leftover line feed, a
// piece of its own, gives unknown_format.
TEST_P(loader, checks_pieces_in_order_and_loads_what_passes)
{
    const load_case& c = GetParam();
    std::FILE* stream = stream_holding(c.input);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(load_s3_records(stream, image, *fastest_instruction_set().load), c.status);
    (void)std::fclose(stream);
    EXPECT_EQ(bytes_held(image, c), c.expected);
}

// Loads input through the loops of every instruction set on this machine; each must report the
// status and hold the bytes of c.
void expect_every_set_to_load(const load_case& c, const std::string& input)
{
    for (const instruction_set* set : instruction_sets_of_this_machine()) {
        // A new image for each set keeps bytes stored by one loop from making the next one pass.
        memory_image fresh{};
        ASSERT_TRUE(create_memory_image(fresh));
        std::FILE* stream = stream_holding(input);
        ASSERT_NE(stream, nullptr);
        line_reader reader;
        // The reader fills the transfer buffer of the same image that the loop stores to, so the
        // image must exist before the reader starts and outlive the run.
        start_line_reader(reader, stream, transfer_buffer(fresh));
        EXPECT_EQ(set->load->run(reader, fresh), c.status) << set->name;
        (void)std::fclose(stream);
        // An EXPECT, unlike an ASSERT, goes on after a mismatch, so the image is still released
        // and the remaining sets are still tried.
        EXPECT_EQ(bytes_held(fresh, c), c.expected) << set->name;
        release_memory_image(fresh);
    }
}

// The loader runs the loop of the fastest instruction set; the loops of the others must agree.
TEST_P(loader, every_instruction_set_loads_the_same)
{
    // The input goes in unchanged, so its last line really ends the stream and the loops meet it
    // without room for a whole piece behind it.
    expect_every_set_to_load(GetParam(), GetParam().input);
}

// The SIMD loops take a line whole only where the chunk holds a whole piece after its start, as
// it does for all but the last lines of an input; lines passed over after the case give every
// line of it that room.
TEST_P(loader, every_instruction_set_loads_the_same_with_lines_after)
{
    const load_case& c = GetParam();
    // Without a line feed at its end, the first added line would join the last one: the row ending
    // in a lone "S" would end in "SS5030001FB". An empty input has no last line to give room to.
    if (c.input.empty() || c.input.back() != '\n')
        GTEST_SKIP() << "a line after would change the last one";
    std::string lines_after;
    // Type S5 is passed over, so these lines change neither the status nor the bytes. They are
    // added until they alone exceed RAW_WINDOW, which gives even the last line of the row a full
    // window after its start.
    while (lines_after.size() <= RAW_WINDOW)
        lines_after += "S5030001FB\n";
    expect_every_set_to_load(c, c.input + lines_after);
}

// What loading input through the loop of set gives: the status and the bytes from address on.
struct loaded {
    load_status status;
    std::vector<unsigned char> bytes;
    // Lets one assertion compare status and bytes together, so a loop that reports the right error
    // but stores other data still fails.
    bool operator==(const loaded& other) const
    {
        return status == other.status && bytes == other.bytes;
    }
};

// Loads into image, emptied afterwards.
loaded load_with(const instruction_set& set, memory_image& image, const std::string& input,
                 std::uint32_t address, std::size_t count)
{
    std::FILE* stream = stream_holding(input);
    line_reader reader;
    start_line_reader(reader, stream, transfer_buffer(image));
    // The loop runs while result is being initialised; the bytes are filled in below, once the
    // image holds what the run stored.
    loaded result{set.load->run(reader, image), {}};
    (void)std::fclose(stream);
    for (std::size_t i = 0; i < count; ++i)
        result.bytes.push_back(image_byte(image, address + i));
    // Must come after the bytes are read. The caller passes the same image to the next run, which
    // would otherwise see data from this one and could hide a record that it failed to store.
    clear_memory_image(image);
    return result;
}

// Characters that are no capital digit, each next to a range of digits or one that a kernel
// might take for one: lower case, the high bit set, NUL and the line's own characters.
const std::string NOT_DIGITS = std::string("\0", 1) + "/:@G`afgS\r\n \x7F\x80\xB0\xC1\xC6\xFF";

// A line of each length that a kernel takes in other steps, with every character of it (type,
// count, address, data and checksum) replaced by each non-digit, alone and with lines after it:
// every instruction set must give the status and the bytes that the reference gives.
class loader_steps : public image_test {};

// No outcome is written down here because it depends on the position. A changed type character
// makes a line that is passed over, a changed address or data digit is a format error, and a
// changed checksum may load normally, since the checksum is not verified. The reference result
// settles each case.
TEST_F(loader_steps, every_non_digit_in_every_position_loads_as_the_reference_loads)
{
    constexpr std::uint32_t ADDRESS = 0x2468;
    std::string lines_after;
    while (lines_after.size() <= RAW_WINDOW)
        lines_after += "S5030001FB\n";
    // With type, count, address and checksum these give lines of 16, 22, 46, 48 and 78 characters
    // before the line feed. 17 is one byte past a 16-byte step, and 32 is the longest data whose
    // line still fits a piece with its line feed.
    for (std::size_t length :
         {std::size_t{1}, std::size_t{4}, std::size_t{16}, std::size_t{17}, std::size_t{32}}) {
        const std::string line = s3_record(ADDRESS, bytes_from(0x5A, length));
        for (std::size_t position = 0; position < line.size(); ++position) {
            // The string knows its length, so the NUL at its front is tried like the others. "S"
            // is among them too: at position 0 it leaves the line as it was, so a valid record is
            // also compared.
            for (char bad : NOT_DIGITS) {
                std::string faulty = line;
                faulty[position] = bad;
                // Added after the replacement, so the real line end is never the character
                // replaced. A "\n" put inside the line therefore makes two lines, and a "\r" in
                // the last position makes a CR LF pair.
                faulty += '\n';
                std::string followed = faulty;
                followed += lines_after;
                // Alone, the line is the last of the input; followed, it has a full window behind
                // it. The two can take different paths through a SIMD loop, so each gets its own
                // reference result.
                for (const std::string& input : {faulty, followed}) {
                    loaded expected =
                        load_with(reference_instruction_set(), image, input, ADDRESS, length);
                    for (const instruction_set* set : instruction_sets_of_this_machine()) {
                        // Stops at the first difference, since one faulty kernel step would
                        // otherwise repeat its message for many characters and positions.
                        ASSERT_EQ(load_with(*set, image, input, ADDRESS, length), expected)
                            << set->name << ": " << length << " bytes, character "
                            << static_cast<unsigned>(static_cast<unsigned char>(bad)) << " at "
                            << position;
                    }
                }
            }
        }
    }
}

// The image ends at 0x02000000, and the range check works on address plus count minus 5. Count 05
// at 0x02000000 ends exactly there and passes, while at 0x02000001 it is out of range. Count 04 at
// 0x02000001 stands for minus one byte, so it passes the range check and fails later as
// unknown_format. Count 03 at address 1 reaches below zero and is out of range. Rows named for a
// scan or a last digit place the line feed or the fault at the edge of a kernel step.
INSTANTIATE_TEST_SUITE_P(
    records, loader,
    ::testing::Values(
        load_case{"empty_input", "", load_status::ok, 0, {0xFF}},
        load_case{"four_bytes_in_mid_block",
                  RECORD_AT_0x14 + "\n",
                  load_status::ok,
                  0x13,
                  {0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF}},
        load_case{"other_types_are_passed_over",
                  "S00600004844521B\nS1130000285F245F2212226A000424290008000842\nS5030001FB\n"
                  "S70500000000FA\nSX whatever\nS\n" +
                      RECORD_AT_0x14 + "\nS9030000FC\n",
                  load_status::ok, 0x14, DATA_AT_0x14},
        load_case{"type_character_alone_at_end", RECORD_AT_0x14 + "\nS", load_status::ok, 0x14,
                  DATA_AT_0x14},
        load_case{"header_of_79_characters", HEADER_79 + "\n" + RECORD_AT_0x14 + "\n",
                  load_status::ok, 0x14, DATA_AT_0x14},
        load_case{"header_of_80_characters_leaves_a_bare_line_feed",
                  HEADER_79 + "0\n" + RECORD_AT_0x14 + "\n",
                  load_status::unknown_format,
                  0x14,
                  {0xFF}},
        load_case{"second_piece_of_a_long_line_is_a_line_of_its_own",
                  HEADER_79 + "0" + RECORD_AT_0x14 + "\n", load_status::ok, 0x14, DATA_AT_0x14},
        load_case{"bare_line_feed", "\n", load_status::unknown_format, 0, {}},
        load_case{"lower_case_s", "s3090000001401020304D8\n", load_status::unknown_format, 0, {}},
        load_case{"leading_blank", " " + RECORD_AT_0x14 + "\n", load_status::unknown_format, 0, {}},
        load_case{"count_missing", "S3\n", load_status::unknown_format, 0, {}},
        load_case{
            "count_lower_case", "S30a0000001401020304D8\n", load_status::unknown_format, 0, {}},
        load_case{
            "count_29_is_too_long_before_the_address", "S329zzzz\n", load_status::too_long, 0, {}},
        load_case{"count_FF_is_too_long", "S3FF00000000\n", load_status::too_long, 0, {}},
        load_case{
            "address_lower_case", "S309000000a401020304D8\n", load_status::unknown_format, 0, {}},
        load_case{"address_cut_short", "S3090000\n", load_status::unknown_format, 0, {}},
        load_case{"nul_in_address",
                  std::string("S309000\0"
                              "001401020304D8\n",
                              23),
                  load_status::unknown_format,
                  0,
                  {}},
        load_case{"data_lower_case",
                  "S3090000001401020a04D8\n",
                  load_status::unknown_format,
                  0x14,
                  {0xFF}},
        load_case{
            "data_cut_short", "S30900000014010203\n", load_status::unknown_format, 0x14, {0xFF}},
        load_case{"cr_inside_data",
                  "S3090000001401\r020304D8\n",
                  load_status::unknown_format,
                  0x14,
                  {0xFF}},
        load_case{"ctrl_z_inside_data",
                  "S3090000001401\x1A"
                  "020304D8\n",
                  load_status::unknown_format,
                  0x14,
                  {0xFF}},
        load_case{"ctrl_z_hides_a_faulty_line",
                  RECORD_AT_0x14 + "\n\x1A"
                                   "garbage\n",
                  load_status::ok, 0x14, DATA_AT_0x14},
        load_case{"wrong_checksum_is_accepted", "S3090000001401020304FF\n", load_status::ok, 0x14,
                  DATA_AT_0x14},
        load_case{"missing_checksum_is_accepted", "S3090000001401020304\n", load_status::ok, 0x14,
                  DATA_AT_0x14},
        load_case{"anything_after_the_data_is_ignored",
                  std::string("S3090000001401020304\0zz\r\n", 25), load_status::ok, 0x14,
                  DATA_AT_0x14},
        load_case{"count_25_fits_with_its_line_feed", record_of_count(0x25) + "\n", load_status::ok,
                  0x100, bytes_from(0, 32)},
        load_case{"count_25_fits_with_cr_lf", record_of_count(0x25) + "\r\n", load_status::ok,
                  0x100, bytes_from(0, 32)},
        load_case{"line_feed_just_before_the_second_scan", record_of_count(0x1D) + "\r\n",
                  load_status::ok, 0x100, bytes_from(0, 0x1D - 5)},
        load_case{"line_feed_first_in_the_second_scan", record_of_count(0x1E) + "\n",
                  load_status::ok, 0x100, bytes_from(0, 0x1E - 5)},
        load_case{"line_feed_after_80_characters_is_a_piece_of_its_own",
                  record_of_count(0x25) + "00\n", load_status::unknown_format, 0x100,
                  bytes_from(0, 32)},
        load_case{"data_fault_in_the_last_digit_of_32_bytes",
                  record_of_count(0x25).replace(75, 1, "g") + "\n",
                  load_status::unknown_format,
                  0x100,
                  {0xFF}},
        load_case{"data_fault_in_the_last_digit_of_16_bytes",
                  s3_record(0x100, bytes_from(0, 16)).replace(43, 1, "g") + "\n",
                  load_status::unknown_format,
                  0x100,
                  {0xFF}},
        load_case{"last_record_of_a_refilled_chunk_without_line_feed",
                  records_past_a_chunk() + RECORD_AT_0x14, load_status::ok, 0x14, DATA_AT_0x14},
        load_case{"last_record_of_a_refilled_chunk_cut_short",
                  records_past_a_chunk() + "S30900000014010203",
                  load_status::unknown_format,
                  0x14,
                  {0xFF}},
        load_case{"count_26_leaves_its_line_feed_as_a_piece", record_of_count(0x26) + "\n",
                  load_status::unknown_format, 0x100, bytes_from(0, 33)},
        load_case{"count_26_as_last_line_without_line_feed", record_of_count(0x26), load_status::ok,
                  0x100, bytes_from(0, 33)},
        load_case{"count_27_leaves_its_checksum_as_a_piece", record_of_count(0x27) + "\n",
                  load_status::unknown_format, 0x100, bytes_from(0, 34)},
        load_case{"count_28_data_does_not_fit_a_piece",
                  record_of_count(0x28) + "\n",
                  load_status::unknown_format,
                  0x100,
                  {0xFF}},
        load_case{
            "count_05_without_data_at_the_image_end", "S30502000000F8\n", load_status::ok, 0, {}},
        load_case{
            "count_05_past_the_image_end", "S30502000001F7\n", load_status::out_of_range, 0, {}},
        load_case{"count_05_at_ffffffff", "S305FFFFFFFFFF\n", load_status::out_of_range, 0, {}},
        load_case{"count_04_ending_at_the_image_end",
                  "S30402000001\n",
                  load_status::unknown_format,
                  0,
                  {}},
        load_case{
            "count_03_reaching_below_zero", "S30300000001\n", load_status::out_of_range, 0, {}},
        load_case{
            "count_03_inside_the_image", "S30300001000\n", load_status::unknown_format, 0, {}},
        load_case{"count_00_at_zero", "S30000000000\n", load_status::out_of_range, 0, {}},
        load_case{"last_16_bytes_of_the_image", s3_record(0x01FFFFF0, bytes_from(0xA0, 16)) + "\n",
                  load_status::ok, 0x01FFFFF0, bytes_from(0xA0, 16)},
        load_case{"one_byte_past_the_image",
                  s3_record(0x01FFFFF1, bytes_from(0xA0, 16)) + "\n",
                  load_status::out_of_range,
                  0x01FFFFF1,
                  {0xFF}},
        load_case{"address_that_would_wrap",
                  s3_record(0xFFFFFFF0, bytes_from(0, 32)) + "\n",
                  load_status::out_of_range,
                  0,
                  {0xFF}},
        load_case{"record_across_a_page_boundary",
                  s3_record(0x1FFE, {1, 2, 3, 4}) + "\n",
                  load_status::ok,
                  0x1FFD,
                  {0xFF, 1, 2, 3, 4, 0xFF}},
        load_case{"later_record_wins_an_overlap",
                  s3_record(0x20, {1, 2, 3, 4}) + "\n" + s3_record(0x22, {9}) + "\n" +
                      s3_record(0x1F, {7, 7}) + "\n",
                  load_status::ok,
                  0x1F,
                  {7, 7, 2, 9, 4, 0xFF}},
        load_case{"error_keeps_earlier_records_and_reads_no_further",
                  s3_record(0x20, {1}) + "\nS3zz\n" + s3_record(0x21, {2}) + "\n",
                  load_status::unknown_format,
                  0x20,
                  {1, 0xFF}}),
    case_name());

// An empty input loads with status ok, so a loader that took a failed read for the end of the
// stream would report success here.
TEST_F(loader_steps, read_error_is_not_taken_for_the_end_of_the_input)
{
    std::FILE* stream = stream_failing_reads();
    // Ends the test at once if the failing stream could not be set up, since the load below needs
    // one to read from.
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(load_s3_records(stream, image, *fastest_instruction_set().load),
              load_status::read_error);
    (void)std::fclose(stream);
}

}  // namespace
