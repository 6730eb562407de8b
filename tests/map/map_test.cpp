// SPDX-License-Identifier: MIT
// The built s3norm-map run on small files: its report as JSON and as text, its messages and its
// exit statuses; and its summary's message against what the built s3norm prints for the same
// files joined.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Rows with wrong checksums, overlaps, S1 or S2 data and data out of range still expect this
// status; only --strict turns such findings into STATUS_FAILED.
constexpr int STATUS_READ = 0;
// Expected for a file that cannot be opened or read, for a faulty line, and for a finding under
// --strict. A bad command line has its own status, so a script can tell the two apart.
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_WRONG_COMMAND_LINE = 2;
constexpr unsigned S1_ADDRESS_BYTES = 2;
constexpr unsigned S2_ADDRESS_BYTES = 3;
constexpr unsigned S3_ADDRESS_BYTES = 4;
// Lies outside 0 to 255, so that any checksum byte can be asked for, 0x00 among them, without
// being mistaken for the default.
constexpr int RIGHT_CHECKSUM = -1;

// A record line without its line end: type, address in address_bytes bytes, data, and the
// checksum that they give unless checksum says another.
std::string record(char type, unsigned address_bytes, std::uint32_t address,
                   const std::vector<unsigned char>& data, int checksum = RIGHT_CHECKSUM)
{
    // The braces make a vector of one element, the count byte; parentheses would make that many
    // zero bytes. The count covers address, data and checksum: four data bytes in an S3 record
    // give 4 + 4 + 1 = 0x09. It is cut to eight bits, so the data must stay short enough for it.
    std::vector<unsigned char> bytes{static_cast<unsigned char>(address_bytes + data.size() + 1)};
    // Appends the address with its highest byte first. The test comes before the decrement, so the
    // unsigned index ends the loop at zero rather than wrapping. Address bits above address_bytes
    // are dropped without notice.
    for (unsigned i = address_bytes; i-- > 0;)
        bytes.push_back(static_cast<unsigned char>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum is the complement of the low byte of the sum over count, address and data. For
    // s3(0x10, bytes(4)) the sum is 0x09 + 0x10 + 4 * 0x5A = 0x181, and the complement of 0x81 is
    // 0x7E, the value that the wrong-checksum rows expect to see in the message.
    unsigned sum = 0;
    for (unsigned char byte : bytes)
        sum += byte;
    bytes.push_back(static_cast<unsigned char>(
        checksum == RIGHT_CHECKSUM ? ~sum : static_cast<unsigned>(checksum)));
    // Capitals only: the map refuses lower case digits, as the row s3_lower_case_digits checks.
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string line = {'S', type};
    for (unsigned char byte : bytes) {
        line += DIGITS[byte >> 4];
        line += DIGITS[byte & 0xF];
    }
    return line;
}

// Addresses above 0xFFFF lose their upper bits here. Data may run past 0xFFFF, which
// s1_data_past_its_address_range uses to make a faulty record.
std::string s1(std::uint32_t address, const std::vector<unsigned char>& data)
{
    return record('1', S1_ADDRESS_BYTES, address, data);
}

std::string s2(std::uint32_t address, const std::vector<unsigned char>& data)
{
    return record('2', S2_ADDRESS_BYTES, address, data);
}

// The only one of the three that takes a checksum, so rows with a deliberately wrong one use S3
// records.
std::string s3(std::uint32_t address, const std::vector<unsigned char>& data,
               int checksum = RIGHT_CHECKSUM)
{
    return record('3', S3_ADDRESS_BYTES, address, data, checksum);
}

// The value is part of the checksum, so changing the default changes the checksums spelled out in
// the expected messages.
std::vector<unsigned char> bytes(std::size_t count, unsigned char value = 0x5A)
{
    return std::vector<unsigned char>(count, value);
}

// The checksums of these fixed records are right, so they add no messages of their own. As strings
// built at run time they must stay above the tables that use them, since objects in one source
// file are initialised in the order of their definitions.
const std::string HEADER = "S00600004844521B";
// Gives a count of 1 but stands in a file of three data records whose row expects no message: the
// map does not hold the count against the records.
const std::string S5_COUNT = "S5030001FB";
const std::string S7_END = "S70500000000FA";
const std::string S8_END = "S804000000FB";
const std::string S9_END = "S9030000FC";

struct input_file {
    std::string name;
    std::string content;
};

// text without the CR that a Windows text stream puts before each line feed.
std::string without_carriage_returns(const std::string& text)
{
    std::string kept;
    for (char character : text) {
        if (character != '\r')
            kept += character;
    }
    return kept;
}

// A JSON text without the white space between its tokens, so that a row can spell what it
// expects on one line.
std::string compact_json(const std::string& text)
{
    std::string compact;
    // White space is dropped only outside strings, because names and messages such as "Convert
    // successful!" hold spaces that must be compared.
    bool in_string = false;
    // Set after a backslash for one character, so that the quote in \" does not end the string and
    // a second backslash does not escape what follows it.
    bool escaped = false;
    for (char character : text) {
        if (in_string) {
            compact += character;
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                in_string = false;
        } else if (character == '"') {
            in_string = true;
            compact += character;
        } else if (character != ' ' && character != '\n' && character != '\r') {
            compact += character;
        }
    }
    return compact;
}

// Replaces each occurrence from left to right; from must not be empty, since an empty one is found
// at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Going on behind the inserted text keeps it from being searched again. Without that, doubling
    // a backslash would find its own result and never finish.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Doubles backslashes and nothing else, which is enough for a folder's path on Windows; quotes and
// control characters are left as they are.
std::string json_escaped(const std::string& text)
{
    return replaced(text, "\\", "\\\\");
}

class map_run : public scratch_directory_test {
protected:
    // Writes files into the scratch directory and runs s3norm-map on them after options; the
    // directory is taken out of both output streams, so that they name the files as given.
    tool_run run_map(const std::vector<input_file>& files,
                     const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments = options;
        // The files go on the command line in the order of the list, and that order matters: a
        // later file is the one reported as overwriting an earlier one.
        for (const input_file& file : files) {
            // The names in the tables are UTF-8, which u8path converts to the platform's own form;
            // a plain narrow string would be read in the code page on Windows.
            write_file(std::filesystem::u8path(path(file.name)), file.content);
            arguments.push_back(path(file.name));
        }
        tool_run run = run_executable(S3NORM_MAP_EXECUTABLE, arguments);
        std::string folder = path("");
        // The folder can appear in two forms, with doubled backslashes inside JSON strings and
        // plain in text and messages, so both are removed. Where it holds no backslash the two are
        // equal and the second pass finds nothing.
        for (std::string* stream : {&run.standard_output, &run.standard_error}) {
            *stream = without_carriage_returns(*stream);
            *stream = replaced(*stream, json_escaped(folder), "");
            *stream = replaced(*stream, folder, "");
        }
        return run;
    }
};

// --- The report of files that are read whole ---------------------------------------------------

struct report_case {
    // Also what PrintTo shows in place of the whole row when a test fails.
    const char* name;
    std::vector<input_file> files;
    std::string json;  // compact
    // The whole of the stream after run_map has cleaned it, not just a part; empty means that
    // nothing may be written.
    std::string standard_error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// report_case; without it a failure would print the row as raw bytes.
void PrintTo(const report_case& row, std::ostream* stream)
{
    *stream << row.name;
}

// Ends in a comma because the overlaps stand between the files and the summary in the report.
const std::string NO_OVERLAPS = R"("overlaps":[],)";

// Builds the end of the compact report, and its last two braces close both the summary and the
// whole object. The message goes in unescaped, so it must hold no quote or backslash.
std::string summary(std::uint64_t in_image, std::uint64_t out_of_range, std::uint64_t s1_s2,
                    const std::string& lowest, const std::string& highest,
                    const std::string& message)
{
    // The word null stands for no address at all, as when no file holds data, and must appear as
    // JSON's null rather than as a quoted string.
    auto quoted = [](const std::string& address) {
        return address == "null" ? address : "\"" + address + "\"";
    };
    return R"("summary":{"in_image":)" + std::to_string(in_image) + R"(,"out_of_range":)" +
           std::to_string(out_of_range) + R"(,"s1_s2":)" + std::to_string(s1_s2) + R"(,"lowest":)" +
           quoted(lowest) + R"(,"highest":)" + quoted(highest) + R"(,"message":")" + message +
           "\"}}";
}

// Lines long enough to be taken whole by the loader's fast path, as most lines of real files
// are, with a wrong checksum, a missing one and characters after one among them.
std::string whole_lines_with_wrong_checksums()
{
    std::string without_checksum = s3(0x20, bytes(16));
    without_checksum.resize(without_checksum.size() - 2);
    std::string content = s3(0x0, bytes(16)) + "\n" + s3(0x10, bytes(16), 0x00) + "\n" +
                          without_checksum + "\n" + s3(0x30, bytes(16)) + "JUNK\n";
    // Adds four more records, 0x40 to 0x70, which makes 8 records and 128 bytes without a gap. The
    // line ending in JUNK has a right checksum and must not be counted among the 2 wrong ones.
    for (std::uint32_t address = 0x40; address < 0x80; address += 0x10)
        content += s3(address, bytes(16)) + "\n";
    return content;
}

// The summary counts addresses, not records: boot.s37 and app.s37 hold 32 bytes each but share 16,
// which gives 48. S1 and S2 bytes are counted apart from the image, even where S3 data overlaps
// them. The image ends below 0x02000000, so a record of 16 bytes at 0x01FFFFF8 is split into 8
// inside and 8 outside; with the 4 and 16 bytes of the other two records, 28 are out of range. In
// the Ctrl-Z row, out-of-range data still leaves the message at success, because the joined input
// ends before it.
const std::vector<report_case> REPORT_CASES = {
    {"every_record_type_read_or_passed_over",
     {{"all.s19", HEADER + "\n" + s1(0x1000, bytes(4)) + "\n" + s2(0x123456, bytes(8)) + "\n" +
                      s3(0x00020000, bytes(16)) + "\n" + S5_COUNT + "\n" + S9_END + "\n" + S8_END +
                      "\n" + S7_END + "\n"}},
     R"({"files":[{"name":"all.s19","records":3,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00001000","last":"0x00001003","size":4,"type":"S1"},)"
     R"({"first":"0x00020000","last":"0x0002000F","size":16,"type":"S3"},)"
     R"({"first":"0x00123456","last":"0x0012345D","size":8,"type":"S2"}]}],)" +
         NO_OVERLAPS + summary(16, 0, 12, "0x00001000", "0x0012345D", "Convert successful!"),
     ""},
    {"records_out_of_order_and_overlapping_make_one_region",
     {{"a.s37", s3(0x120, bytes(16)) + "\n" + s3(0x100, bytes(32)) + "\n" + s3(0x110, bytes(8)) +
                    "\n" + s3(0x130, bytes(1)) + "\n" + s3(0x200, bytes(2)) + "\n"}},
     R"({"files":[{"name":"a.s37","records":5,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000100","last":"0x00000130","size":49,"type":"S3"},)"
     R"({"first":"0x00000200","last":"0x00000201","size":2,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(51, 0, 0, "0x00000100", "0x00000201", "Convert successful!"),
     ""},
    {"crlf_line_ends_and_a_last_line_without_one",
     {{"a.s37", HEADER + "\r\n" + s3(0x10, bytes(4)) + "\r\n" + s3(0x14, bytes(4))}},
     R"({"files":[{"name":"a.s37","records":2,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000010","last":"0x00000017","size":8,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(8, 0, 0, "0x00000010", "0x00000017", "Convert successful!"),
     ""},
    {"ctrl_z_ends_the_file_and_the_joined_input",
     {{"a.s37", s3(0x10, bytes(4)) + "\n\x1Agarbage\n" + s3(0x40, bytes(4)) + "\n"},
      {"b.s37", s3(0x08000000, bytes(4)) + "\n"}},
     R"({"files":[{"name":"a.s37","records":1,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000010","last":"0x00000013","size":4,"type":"S3"}]},)"
     R"({"name":"b.s37","records":1,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x08000000","last":"0x08000003","size":4,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(4, 4, 0, "0x00000010", "0x08000003", "Convert successful!"),
     ""},
    {"empty_and_header_only_files_have_no_regions",
     {{"empty.s37", ""}, {"header.s37", HEADER + "\n" + S7_END + "\n"}},
     R"({"files":[{"name":"empty.s37","records":0,"wrong_checksums":0,"regions":[]},)"
     R"({"name":"header.s37","records":0,"wrong_checksums":0,"regions":[]}],)" +
         NO_OVERLAPS + summary(0, 0, 0, "null", "null", "Convert successful!"),
     ""},
    {"a_later_file_overwrites_an_earlier_one_with_its_padding",
     {{"boot.s37", s3(0x0, bytes(32)) + "\n"},
      {"app.s37", s3(0x10, bytes(16, 0xFF)) + "\n" + s3(0x20, bytes(16)) + "\n"}},
     R"({"files":[{"name":"boot.s37","records":1,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000000","last":"0x0000001F","size":32,"type":"S3"}]},)"
     R"({"name":"app.s37","records":2,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000010","last":"0x0000002F","size":32,"type":"S3"}]}],)"
     R"("overlaps":[{"first":"0x00000010","last":"0x0000001F","size":16,)"
     R"("file":"app.s37","overwrites":"boot.s37"}],)" +
         summary(48, 0, 0, "0x00000000", "0x0000002F", "Convert successful!"),
     ""},
    {"overlaps_by_later_file_then_earlier_file_then_address_across_types",
     {{"a.s19", s1(0x100, bytes(16)) + "\n" + s1(0x300, bytes(16)) + "\n"},
      {"b.s37", s3(0x108, bytes(16)) + "\n"},
      {"c.s37", s3(0x30C, bytes(8)) + "\n" + s3(0x110, bytes(4)) + "\n"}},
     R"({"files":[{"name":"a.s19","records":2,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000100","last":"0x0000010F","size":16,"type":"S1"},)"
     R"({"first":"0x00000300","last":"0x0000030F","size":16,"type":"S1"}]},)"
     R"({"name":"b.s37","records":1,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000108","last":"0x00000117","size":16,"type":"S3"}]},)"
     R"({"name":"c.s37","records":2,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x00000110","last":"0x00000113","size":4,"type":"S3"},)"
     R"({"first":"0x0000030C","last":"0x00000313","size":8,"type":"S3"}]}],)"
     R"("overlaps":[)"
     R"({"first":"0x00000108","last":"0x0000010F","size":8,"file":"b.s37","overwrites":"a.s19"},)"
     R"({"first":"0x0000030C","last":"0x0000030F","size":4,"file":"c.s37","overwrites":"a.s19"},)"
     R"({"first":"0x00000110","last":"0x00000113","size":4,"file":"c.s37","overwrites":"b.s37"}],)" +
         summary(24, 0, 32, "0x00000100", "0x00000313", "Convert successful!"),
     ""},
    {"data_above_the_image_is_counted_and_named_in_the_message",
     {{"a.s37", s3(0x01FFFFF8, bytes(16)) + "\n" + s3(0x08000000, bytes(4)) + "\n" +
                    s3(0xFFFFFFF0, bytes(16)) + "\n"}},
     R"({"files":[{"name":"a.s37","records":3,"wrong_checksums":0,"regions":[)"
     R"({"first":"0x01FFFFF8","last":"0x02000007","size":16,"type":"S3"},)"
     R"({"first":"0x08000000","last":"0x08000003","size":4,"type":"S3"},)"
     R"({"first":"0xFFFFFFF0","last":"0xFFFFFFFF","size":16,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(8, 28, 0, "0x01FFFFF8", "0xFFFFFFFF", "S-record out of range!"),
     ""},
    {"wrong_checksums_are_reported_with_their_lines",
     {{"a.s37", HEADER + "\n" + s3(0x10, bytes(4), 0x00) + "\n" + s1(0x20, bytes(2)) + "\n" +
                    "S30900000030" + std::string(8, '0') + "\n"}},
     R"({"files":[{"name":"a.s37","records":3,"wrong_checksums":2,"regions":[)"
     R"({"first":"0x00000010","last":"0x00000013","size":4,"type":"S3"},)"
     R"({"first":"0x00000020","last":"0x00000021","size":2,"type":"S1"},)"
     R"({"first":"0x00000030","last":"0x00000033","size":4,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(8, 0, 2, "0x00000010", "0x00000033", "Convert successful!"),
     "s3norm-map: a.s37:2: wrong checksum 0x00, the record's bytes give 0x7E\n"
     "s3norm-map: a.s37:4: wrong checksum: no two capital hex digits where the checksum goes "
     "(the record's bytes give 0xC6)\n"},
    {"wrong_checksums_among_whole_lines",
     {{"a.s37", whole_lines_with_wrong_checksums()}},
     R"({"files":[{"name":"a.s37","records":8,"wrong_checksums":2,"regions":[)"
     R"({"first":"0x00000000","last":"0x0000007F","size":128,"type":"S3"}]}],)" +
         NO_OVERLAPS + summary(128, 0, 0, "0x00000000", "0x0000007F", "Convert successful!"),
     "s3norm-map: a.s37:2: wrong checksum 0x00, the record's bytes give 0x3A\n"
     "s3norm-map: a.s37:3: wrong checksum: no two capital hex digits where the checksum goes "
     "(the record's bytes give 0x2A)\n"},
};

// The parameter comes in through WithParamInterface because map_run already brings GoogleTest's
// Test class; TestWithParam would add a second one.
class map_report : public map_run, public ::testing::WithParamInterface<report_case> {};

TEST_P(map_report, lists_regions_overlaps_and_summary)
{
    const report_case& row = GetParam();
    tool_run run = run_map(row.files, {"--json"});
    EXPECT_EQ(run.exit_status, STATUS_READ);
    // Compared in full, so a new member or another order of members in the report must be carried
    // into every row.
    EXPECT_EQ(compact_json(run.standard_output), row.json);
    EXPECT_EQ(run.standard_error, row.standard_error);
}

INSTANTIATE_TEST_SUITE_P(files, map_report, ::testing::ValuesIn(REPORT_CASES), case_name());

// --- Faulty lines and files that cannot be read ------------------------------------------------

struct fault_case {
    const char* name;
    std::string content;
    // Begins with the number of the faulty line, counted from 1.
    std::string message;  // after "s3norm-map: bad.s19:"
};

void PrintTo(const fault_case& row, std::ostream* stream)
{
    *stream << row.name;
}

// Each count decides what is missing. S3 with count 0x04 has room for the address but not for the
// checksum, as 5 is the least. S30D promises 13 bytes, 8 of them data, but its line holds only 4.
// The S1 record at 0xFFFE with 4 bytes would end at 0x10001, past the 0xFFFF of a two-byte
// address. In the last row the third line holds only a CR and still counts as empty.
const std::vector<fault_case> FAULT_CASES = {
    {"line_not_starting_with_s", HEADER + "\n" + s3(0, bytes(4)) + "\nX3\n",
     "3: the line does not start with S"},
    {"empty_line", s3(0, bytes(4)) + "\n\n" + s3(4, bytes(4)) + "\n", "2: an empty line"},
    {"s3_data_not_hex", s3(0, bytes(4)) + "\nS3090000001001020G0400\n",
     "2: its data is not capital hex digits, or the line ends inside it"},
    {"s3_lower_case_digits", "S3090000001001020a0400\n",
     "1: its data is not capital hex digits, or the line ends inside it"},
    {"s3_count_above_the_most_that_s3norm_reads", "S3290000000000\n",
     "1: its count is above 0x28, the most that s3norm reads (S-record too long!)"},
    {"s3_count_below_its_address", "S30400000000\n",
     "1: its count is smaller than its address and checksum"},
    {"s3_line_ends_inside_its_data", "S30D0000000001020304\n",
     "1: its data is not capital hex digits, or the line ends inside it"},
    {"s3_address_not_hex", "S309000000X0\n", "1: its address is not capital hex digits"},
    {"s1_count_not_hex", HEADER + "\nS1ZZ\n", "2: its count is not two capital hex digits"},
    {"s2_line_ends_inside_its_data", "S2080000100102\n",
     "1: its data is not capital hex digits, or the line ends inside it"},
    {"s1_data_past_its_address_range", s1(0xFFFE, bytes(4)) + "\n",
     "1: its data runs past the end of its address field's range"},
    {"line_longer_than_80_characters", HEADER + "\nS0" + std::string(100, '0') + "\n",
     "2: the line is longer than 80 characters"},
    {"crlf_lines_counted_as_lines", HEADER + "\r\n" + s3(0, bytes(4)) + "\r\n\r\n",
     "3: an empty line"},
};

class map_fault : public map_run, public ::testing::WithParamInterface<fault_case> {};

TEST_P(map_fault, stops_at_the_line_and_leaves_the_report_out)
{
    const fault_case& row = GetParam();
    // A sound file goes first, so the empty output shows that one faulty file holds back the
    // report of the others too.
    tool_run run = run_map({{"good.s37", s3(0, bytes(4)) + "\n"}, {"bad.s19", row.content}});
    EXPECT_EQ(run.exit_status, STATUS_FAILED);
    EXPECT_EQ(run.standard_output, "");
    // Equality also shows that the good file causes no message and that the faulty one causes
    // exactly one.
    EXPECT_EQ(run.standard_error, "s3norm-map: bad.s19:" + row.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(lines, map_fault, ::testing::ValuesIn(FAULT_CASES), case_name());

TEST_F(map_run, a_missing_file_is_named_and_the_others_still_read)
{
    write_file(path("bad.s37"), "junk\n");
    // Started directly, since run_map would create every file that it names. The folder therefore
    // stays in the messages, and the expected texts are built with path().
    tool_run run = run_executable(S3NORM_MAP_EXECUTABLE, {path("missing.s37"), path("bad.s37")});
    EXPECT_EQ(run.exit_status, STATUS_FAILED);
    EXPECT_EQ(run.standard_output, "");
    std::string error = without_carriage_returns(run.standard_error);
    // A search backwards that may only match at 0 is a test for a prefix. What follows the last
    // colon is the system's own reason, so it is left out of the comparison.
    EXPECT_EQ(error.rfind("s3norm-map: " + path("missing.s37") + ": cannot be opened: ", 0), 0U)
        << error;
    // The line feed in front requires this message to start a line of its own after the first one,
    // which shows that reading went on past the missing file.
    EXPECT_NE(
        error.find("\ns3norm-map: " + path("bad.s37") + ":1: the line does not start with S\n"),
        std::string::npos)
        << error;
}

TEST_F(map_run, a_directory_cannot_be_read)
{
    tool_run run = run_executable(S3NORM_MAP_EXECUTABLE, {path("")});
    EXPECT_EQ(run.exit_status, STATUS_FAILED);
    EXPECT_EQ(run.standard_output, "");
    // Only the program's name is checked, so the test does not depend on how a platform refuses a
    // directory or words its reason.
    EXPECT_EQ(run.standard_error.rfind("s3norm-map: ", 0), 0U) << run.standard_error;
}

// --- --strict ----------------------------------------------------------------------------------

struct strict_case {
    const char* name;
    std::vector<input_file> files;
    // What the strict run writes; a checksum row has the message for the line first and then the
    // total for the file.
    std::string standard_error;
};

void PrintTo(const strict_case& row, std::ostream* stream)
{
    *stream << row.name;
}

// Each row has one kind of finding only, so that every check of --strict is shown to fail the run
// by itself. In the overlap row boot.s37 ends at 0x1F and app.s37 starts there, the smallest
// overlap possible: one byte.
const std::vector<strict_case> STRICT_CASES = {
    {"wrong_checksum",
     {{"a.s37", s3(0x10, bytes(4), 0x00) + "\n"}},
     "s3norm-map: a.s37:1: wrong checksum 0x00, the record's bytes give 0x7E\n"
     "s3norm-map: a.s37: 1 lines with a wrong checksum\n"},
    {"s1_data",
     {{"boot.s19", s1(0x0, bytes(4)) + "\n"}},
     "s3norm-map: boot.s19: 4 bytes in S1 or S2 records, which s3norm passes over\n"},
    {"data_out_of_range",
     {{"a.s37", s3(0x08000000, bytes(4)) + "\n"}},
     "s3norm-map: a.s37: 4 bytes at or above 0x02000000, which s3norm refuses\n"},
    {"overlap",
     {{"boot.s37", s3(0x0, bytes(32)) + "\n"}, {"app.s37", s3(0x1F, bytes(2)) + "\n"}},
     "s3norm-map: app.s37: overwrites boot.s37 at 0x0000001F-0x0000001F (1 bytes)\n"},
};

class map_strict : public map_run, public ::testing::WithParamInterface<strict_case> {};

TEST_P(map_strict, fails_with_the_report_and_says_why)
{
    const strict_case& row = GetParam();
    // The same files must pass without the option, which proves that the failure below comes from
    // --strict and not from reading them.
    tool_run lenient = run_map(row.files);
    EXPECT_EQ(lenient.exit_status, STATUS_READ);
    tool_run strict = run_map(row.files, {"--strict"});
    EXPECT_EQ(strict.exit_status, STATUS_FAILED);
    // The report is not held back as it is for a faulty line: --strict changes the status and the
    // messages, and leaves standard output the same.
    EXPECT_EQ(strict.standard_output, lenient.standard_output);
    EXPECT_EQ(strict.standard_error, row.standard_error);
}

INSTANTIATE_TEST_SUITE_P(checks, map_strict, ::testing::ValuesIn(STRICT_CASES), case_name());

TEST_F(map_run, strict_passes_a_clean_s3_image)
{
    // The second file starts at 0x10, directly after the first one's last byte at 0x0F: touching
    // is not overlapping.
    tool_run run =
        run_map({{"a.s37", s3(0x0, bytes(16)) + "\n"}, {"b.s37", s3(0x10, bytes(16)) + "\n"}},
                {"--strict"});
    EXPECT_EQ(run.exit_status, STATUS_READ);
    EXPECT_EQ(run.standard_error, "");
}

// --- The text report and the command line ------------------------------------------------------

TEST_F(map_run, text_report_gives_one_region_a_line)
{
    // Without options the report is text, compared here with its column spacing. The 16 shared
    // bytes show that an overlap is found between S1 and S3 data, and that they still count in
    // both the 32 bytes of the image and the 32 of S1 and S2.
    tool_run run =
        run_map({{"boot.s19", s1(0x0, bytes(32)) + "\n"},
                 {"app.s37", s3(0x10, bytes(32)) + "\n" + s3(0x08000000, bytes(4)) + "\n"}});
    EXPECT_EQ(run.exit_status, STATUS_READ);
    EXPECT_EQ(run.standard_output,
              "boot.s19: 1 data records, 0 wrong checksums\n"
              "  0x00000000-0x0000001F         32 bytes  S1\n"
              "app.s37: 2 data records, 0 wrong checksums\n"
              "  0x00000010-0x0000002F         32 bytes  S3\n"
              "  0x08000000-0x08000003          4 bytes  S3\n"
              "overlaps:\n"
              "  0x00000010-0x0000001F         16 bytes  app.s37 overwrites boot.s19\n"
              "summary:\n"
              "  in the image:  32 bytes\n"
              "  out of range:  4 bytes at or above 0x02000000, which s3norm refuses\n"
              "  S1 and S2:     32 bytes, which s3norm passes over\n"
              "  addresses:     0x00000000 to 0x08000003\n"
              "  s3norm:        S-record out of range!\n");
}

// The addresses first to last of a record.
struct record_span {
    std::uint32_t first;
    // Inclusive, so that a record ending at 0xFFFFFFFF still fits into 32 bits.
    std::uint32_t last;
};

constexpr std::uint32_t CLOSE_WINDOW_START = 0x00100000;  // the lowest of the first records
constexpr std::uint32_t CLOSE_WINDOW_END = CLOSE_WINDOW_START + 0x00800000;

// A file of records in no order but close together, from seed, and their spans in records: after
// the first thousands, some lie below the addresses of the others, across their window's end,
// and far above.
std::string scattered_close_records(std::uint32_t seed, std::vector<record_span>& records)
{
    std::mt19937 random(seed);
    // Both bounds are inclusive. The highest start is 0x00700000, so even a record of 32 bytes
    // stays well below CLOSE_WINDOW_END at 0x00900000.
    std::uniform_int_distribution<std::uint32_t> inside(CLOSE_WINDOW_START,
                                                        CLOSE_WINDOW_START + 0x600000);
    std::uniform_int_distribution<std::size_t> length(1, 32);
    std::string file;
    // Keeps the file and the list of spans in step, so records go in through here only. The count
    // must be at least 1, or the last address would fall below the first.
    auto add = [&](std::uint32_t address, std::size_t count) {
        records.push_back({address, static_cast<std::uint32_t>(address + count - 1)});
        file += s3(address, bytes(count)) + "\n";
    };
    // Fixes the lowest address of the early records, which would otherwise depend on the random
    // numbers.
    add(CLOSE_WINDOW_START, 16);
    for (std::uint32_t i = 0; i < 80000; ++i) {
        // The distributions may give other numbers in another standard library, and the two
        // arguments may be evaluated in either order, so the seed does not fix the same file
        // everywhere. The test allows for it by working out its expected regions from the spans.
        add(inside(random), length(random));
        // True for 8999, 9999 and so on up to 79999, so records outside the window come only after
        // thousands inside it.
        if (i > 8000 && i % 1000 == 999) {
            // Starts at 8999 to 79999, all below CLOSE_WINDOW_START, and 1000 apart, so that each
            // one is a region of its own.
            add(i, 8);
            // The start moves from 8 bytes before the window's end to 7 after it. At i = 16999 the
            // offset is 16 % 16 = 0 and the record has 8 bytes on either side; at i = 8999 it is 8
            // and the record starts exactly at the end.
            add(CLOSE_WINDOW_END - 8 + i / 1000 % 16, 16);
            add(0x08000000 + i * 4, 4);
        }
    }
    return file;
}

// A large file of records in no order but close together has its addresses marked in a bitmap
// rather than kept as ranges, except those that fall below or above the bitmap's window: its
// regions must be those of the records sorted and merged as plainly as can be.
TEST_F(map_run, scattered_records_lying_close_give_the_merged_regions)
{
    std::vector<record_span> records;
    std::string file = scattered_close_records(20270104, records);
    // Sorting by first address alone is enough: records with the same start are merged whatever
    // their order.
    std::sort(records.begin(), records.end(),
              [](const record_span& a, const record_span& b) { return a.first < b.first; });
    std::vector<record_span> merged;
    for (const record_span& record : records) {
        // The 1 joins records that touch, such as one ending at 0x0F and one starting at 0x10. The
        // sum is taken in 64 bits because in 32 bits a last address of 0xFFFFFFFF would wrap to 0.
        if (!merged.empty() && record.first <= std::uint64_t{merged.back().last} + 1)
            merged.back().last = std::max(merged.back().last, record.last);
        else
            merged.push_back(record);
    }
    std::string expected = "\"regions\":[";
    for (const record_span& region : merged) {
        // One region takes fewer than 80 characters even with a size of ten digits, so nothing is
        // cut off. The comma goes before each region but the first.
        char text[128];
        (void)std::snprintf(
            text, sizeof text,
            "%s{\"first\":\"0x%08X\",\"last\":\"0x%08X\",\"size\":%u,\"type\":\"S3\"}",
            &region == merged.data() ? "" : ",", region.first, region.last,
            region.last - region.first + 1);
        expected += text;
    }
    // The closing bracket makes the search below demand the complete list; without it, extra
    // regions at the end would go unnoticed.
    expected += "]";

    tool_run run = run_map({{"scattered.s37", file}}, {"--json"});
    ASSERT_EQ(run.exit_status, STATUS_READ) << run.standard_error;
    EXPECT_NE(compact_json(run.standard_output).find(expected), std::string::npos);
}

TEST_F(map_run, names_are_json_strings_in_utf8)
{
#ifdef _WIN32
    // Windows names hold no quotes, but their folders' backslashes must be escaped.
    const std::string name = "caf\xC3\xA9.s37";
    const std::string json_name = "caf\xC3\xA9.s37";
    write_file(std::filesystem::u8path(path(name)), s3(0x0, bytes(1)) + "\n");
    // run_map would strip the folder from the output, and the folder's escaped backslashes are
    // what is looked for here.
    tool_run raw = run_executable(S3NORM_MAP_EXECUTABLE, {"--json", path(name)});
    // The space after the colon is there because this output is searched as printed, not through
    // compact_json.
    EXPECT_NE(raw.standard_output.find("\"name\": \"" + json_escaped(path(name)) + "\""),
              std::string::npos)
        << raw.standard_output;
    tool_run run = run_map({{name, s3(0x0, bytes(1)) + "\n"}}, {"--json"});
    EXPECT_EQ(run.exit_status, STATUS_READ) << run.standard_error;
    EXPECT_NE(run.standard_output.find("\"name\": \"" + json_name + "\""), std::string::npos)
        << run.standard_output;
#else
    // A POSIX name is any bytes: those that are no part of a UTF-8 character (Latin-1, a cut
    // character, a surrogate, an overlong form) become U+FFFD, so that the JSON stays UTF-8.
    const std::pair<std::string, std::string> names[] = {
        {"caf\xC3\xA9 \"quoted\" \\ name.s37", "caf\xC3\xA9 \\\"quoted\\\" \\\\ name.s37"},
        {"tab\there.s37", "tab\\u0009here.s37"},
        {"caf\xE9 \xC3 \xED\xA0\x80 \xC0\xAF \xF0\x9F\x98\x80.s37",
         "caf\\uFFFD \\uFFFD \\uFFFD\\uFFFD\\uFFFD \\uFFFD\\uFFFD \xF0\x9F\x98\x80.s37"},
    };
    for (const auto& [name, json_name] : names) {
        tool_run run = run_map({{name, s3(0x0, bytes(1)) + "\n"}}, {"--json"});
        EXPECT_EQ(run.exit_status, STATUS_READ) << run.standard_error;
        EXPECT_NE(run.standard_output.find("\"name\": \"" + json_name + "\""), std::string::npos)
            << run.standard_output;
    }
#endif
}

struct command_line_case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_status;
    // The stream must begin with this text; if it is empty, the stream must be empty too.
    std::string standard_output_start;
    std::string standard_error_start;
};

void PrintTo(const command_line_case& row, std::ostream* stream)
{
    *stream << row.name;
}

// Goes to standard output for --help, but to standard error after the message of a wrong command
// line.
const std::string USAGE = "usage: s3norm-map [--json] [--strict] [--] FILE...\n";

// In the last row -- makes --json a file name, so the failure is STATUS_FAILED for a file that
// cannot be opened rather than a wrong command line. It relies on no file of that name in the
// working directory.
const std::vector<command_line_case> COMMAND_LINE_CASES = {
    {"no_file", {}, STATUS_WRONG_COMMAND_LINE, "", "s3norm-map: no file given\n" + USAGE},
    {"options_but_no_file",
     {"--json", "--strict"},
     STATUS_WRONG_COMMAND_LINE,
     "",
     "s3norm-map: no file given\n" + USAGE},
    {"unknown_option",
     {"--jsn", "a.s37"},
     STATUS_WRONG_COMMAND_LINE,
     "",
     "s3norm-map: unknown option --jsn\n" + USAGE},
    {"help", {"--help"}, STATUS_READ, USAGE, ""},
    {"version", {"--version"}, STATUS_READ, "s3norm-map " S3NORM_TEST_VERSION "\n", ""},
    {"a_file_after_the_options_end",
     {"--", "--json"},
     STATUS_FAILED,
     "",
     "s3norm-map: --json: cannot be opened"},
};

// Needs no scratch directory, as no row writes a file, so it stands on GoogleTest's own class
// instead of map_run.
class map_command_line : public ::testing::TestWithParam<command_line_case> {};

TEST_P(map_command_line, gives_its_status_and_words)
{
    const command_line_case& row = GetParam();
    tool_run run = run_executable(S3NORM_MAP_EXECUTABLE, row.arguments);
    EXPECT_EQ(run.exit_status, row.exit_status);
    std::string output = without_carriage_returns(run.standard_output);
    std::string error = without_carriage_returns(run.standard_error);
    // Cutting the output to the length of the expected start compares prefixes, and also works
    // when the output is shorter than that.
    EXPECT_EQ(output.substr(0, row.standard_output_start.size()), row.standard_output_start);
    EXPECT_EQ(error.substr(0, row.standard_error_start.size()), row.standard_error_start);
    // An empty start matches any output, so emptiness has to be checked by itself.
    if (row.standard_output_start.empty()) {
        EXPECT_EQ(output, "");
    }
    if (row.standard_error_start.empty()) {
        EXPECT_EQ(error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(arguments, map_command_line, ::testing::ValuesIn(COMMAND_LINE_CASES),
                         case_name());

TEST(map_readme, shows_the_real_report_of_the_examples)
{
    // Ends in a slash, so that removing it from the report leaves examples/boot.s19, the name used
    // in the README's command.
    const std::string source = S3NORM_SOURCE_DIR "/";
    tool_run run = run_executable(S3NORM_MAP_EXECUTABLE,
                                  {source + "examples/boot.s19", source + "examples/sample.s19"});
    ASSERT_EQ(run.exit_status, STATUS_READ);
    std::string report = replaced(without_carriage_returns(run.standard_output), source, "");

    const std::string readme = without_carriage_returns(read_file(source + "README.md"));
    // The four spaces are Markdown's indentation for a code block; the command must stand in the
    // README exactly like this, or the test stops at the assertion below.
    const std::string command = "    $ s3norm-map examples/boot.s19 examples/sample.s19\n";
    std::size_t start = readme.find(command);
    ASSERT_NE(start, std::string::npos);
    std::string shown;
    // Collects the lines after the command as long as they are indented by four spaces. The first
    // other line ends the block, an empty one too, so the report shown must have no blank line
    // inside it.
    for (std::size_t at = start + command.size(); readme.compare(at, 4, "    ") == 0;) {
        std::size_t end = readme.find('\n', at);
        // Drops the indentation and keeps the line feed, to match the program's output byte for
        // byte.
        shown += readme.substr(at + 4, end + 1 - (at + 4));
        at = end + 1;
    }
    // Any change to the report's wording or columns must therefore be made in the README as well.
    EXPECT_EQ(shown, report);
}

// --- Agreement with s3norm ---------------------------------------------------------------------

struct agreement_case {
    // The rows state no expected message: s3norm's own output for the joined files supplies it.
    const char* name;
    std::vector<input_file> files;
};

void PrintTo(const agreement_case& row, std::ostream* stream)
{
    *stream << row.name;
}

// The files as the package's steps join them: their bytes in order, with a line feed after the
// last line of a file before another where it has none.
std::string joined(const std::vector<input_file>& files)
{
    std::string all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        all += files[i].content;
        // An empty file gets no line feed, which would otherwise become an empty line in the
        // joined input. A file ending in a lone CR does get one, which completes its CRLF.
        if (i + 1 < files.size() && !files[i].content.empty() && files[i].content.back() != '\n')
            all += '\n';
    }
    return all;
}

// Two characters and 78 zeros make exactly 80, the longest line that the map does not refuse for
// its length.
const std::string LINE_OF_80 = "S0" + std::string(78, '0');

// The rows sit on the edges where two readers could differ: a file's last line with and without
// its line feed, a record of 8 bytes with 4 on each side of 0x02000000, one ending at 0xFFFFFFFF,
// and an S3 record that follows the eightieth character with no line end between.
const std::vector<agreement_case> AGREEMENT_CASES = {
    {"images_in_order",
     {{"a.s37", s3(0x0, bytes(16)) + "\n"}, {"b.s37", s3(0x10, bytes(8)) + "\n"}}},
    {"out_of_range_in_the_second_file",
     {{"a.s37", s3(0x0, bytes(16)) + "\n"}, {"b.s37", s3(0x08000000, bytes(8)) + "\n"}}},
    {"out_of_range_after_a_ctrl_z",
     {{"a.s37", s3(0x0, bytes(16)) + "\n\x1A"}, {"b.s37", s3(0x08000000, bytes(8)) + "\n"}}},
    {"only_s1_and_s2", {{"a.s19", s1(0x0, bytes(16)) + "\n" + s2(0x10000, bytes(4)) + "\n"}}},
    {"last_lines_without_line_feeds",
     {{"a.s37", s3(0x0, bytes(16))}, {"b.s37", s3(0x20, bytes(4)) + "\r"}, {"c.s37", ""}}},
    {"a_line_of_80_characters_at_a_file_end", {{"a.s37", LINE_OF_80}, {"b.s37", s3(0, bytes(4))}}},
    // Nothing is joined after the last file, which s3norm so takes as it stands.
    {"a_line_of_80_characters_ending_the_last_file",
     {{"a.s37", s3(0, bytes(4)) + "\n"}, {"b.s37", LINE_OF_80}}},
    {"a_record_past_the_image", {{"a.s37", s3(0x01FFFFFC, bytes(8)) + "\n"}}},
    {"a_record_at_the_top_of_the_address_space", {{"a.s37", s3(0xFFFFFFFC, bytes(4)) + "\n"}}},
    {"empty_files", {{"a.s37", ""}, {"b.s37", ""}}},
    {"a_line_s3norm_refuses", {{"a.s37", s3(0x0, bytes(4)) + "\n"}, {"b.s37", "junk\n"}}},
    {"a_count_s3norm_refuses", {{"a.s37", "S3290000000000\n"}}},
    {"a_continuation_that_is_a_record",
     {{"a.s37", "S0" + std::string(78, '0') + s3(0x40, bytes(4)) + "\n"}}},
};

class map_agreement : public map_run, public ::testing::WithParamInterface<agreement_case> {};

TEST_P(map_agreement, summary_message_is_what_s3norm_prints_for_the_files_joined)
{
    const agreement_case& row = GetParam();
    write_file(path("joined.s19"), joined(row.files));
    tool_run conversion = run_tool({path("joined.s19"), path("out.s19")});
    std::string message = without_carriage_returns(conversion.standard_output);
    // Must stop the test here, since pop_back on an empty string is undefined.
    ASSERT_FALSE(message.empty());
    message.pop_back();  // its line feed

    tool_run run = run_map(row.files, {"--json"});
    // The map then gives no report to compare, so all that is asked is that s3norm did not
    // announce success; the wording of the two may differ.
    if (run.exit_status == STATUS_FAILED) {
        // A file that the map finds faulty is one that s3norm refuses too.
        EXPECT_NE(message, "Convert successful!") << run.standard_error;
        return;
    }
    ASSERT_EQ(run.exit_status, STATUS_READ) << run.standard_error;
    // The two braces tie the message to the very end of the report, where the summary closes, so
    // that the same text elsewhere cannot satisfy the check.
    std::string expected = "\"message\":\"" + message + "\"}}";
    std::string report = compact_json(run.standard_output);
    // Keeps the unsigned subtraction below from wrapping, which would make substr throw instead of
    // showing a failed comparison.
    ASSERT_GE(report.size(), expected.size());
    EXPECT_EQ(report.substr(report.size() - expected.size()), expected) << report;
}

INSTANTIATE_TEST_SUITE_P(inputs, map_agreement, ::testing::ValuesIn(AGREEMENT_CASES), case_name());

}  // namespace
