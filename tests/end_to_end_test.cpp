// SPDX-License-Identifier: MIT
// The built s3norm run on real files: its one message, its exit status, and what it does to the
// output path on success and on every kind of failure.
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <climits>

#include <sys/stat.h>
#endif

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char NULL_DEVICE[] = "NUL";
#else
const char NULL_DEVICE[] = "/dev/null";
#endif

// Returns text with every line feed turned into this platform's line end.
std::string with_line_ends(const std::string& text)
{
    std::string converted;
    for (char character : text)
        converted += character == '\n' ? LINE_END : std::string(1, character);
    return converted;
}

const std::string GOOD_INPUT = "S00600004844521B\r\n"
                               "S3090000001401020304D8\r\n"
                               "S30901FFFFFC0A0B0C0DBB\r\n"
                               "S70500000000FA\r\n";
const std::string GOOD_OUTPUT = with_line_ends("S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\n"
                                               "S31501FFFFF0FFFFFFFFFFFFFFFFFFFFFFFF0A0B0C0DD9\n"
                                               "S7050000008C6E\n");

using end_to_end = scratch_directory_test;

TEST_F(end_to_end, converts_and_reports_success)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

TEST_F(end_to_end, input_without_s3_records_gives_the_termination_line_only)
{
    write_file(in(), "");
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), with_line_ends("S7050000008C6E\n"));
}

TEST_F(end_to_end, wrong_number_of_arguments_opens_nothing)
{
    write_file(in(), GOOD_INPUT);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {in()}, {in(), out(), out()}}) {
        expect_one_message(run_tool(arguments), "Wrong number of arguments!");
        EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
    }
}

struct failure_case {
    const char* name;
    std::string input;  // written to the input path unless input_path is given
    const char* input_path;
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const failure_case& row)
    {
        return out << row.name;
    }
};

class failed_run : public end_to_end, public ::testing::WithParamInterface<failure_case> {};

TEST_P(failed_run, leaves_an_existing_output_as_it_was_and_creates_nothing)
{
    const failure_case& c = GetParam();
    std::string input = c.input_path != nullptr ? std::string(c.input_path) : in();
    if (c.input_path == nullptr)
        write_file(input, c.input);
    write_file(out(), OLD_OUTPUT);
    std::vector<std::string> before = entries();

    expect_one_message(run_tool({input, out()}), c.message);
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), before);
}

std::string many_good_records_then(const std::string& faulty_line)
{
    std::string input;
    for (std::uint32_t address = 0; address < 0x10000; address += 4)
        input += s3_record(address, {1, 2, 3, 4}) + "\n";
    return input + faulty_line + "\n";
}

const failure_case FAILURES[] = {
    failure_case{"unknown_format", many_good_records_then("S3zz"), nullptr,
                 "Unknown s-record format!"},
    failure_case{"too_long", many_good_records_then("S329"), nullptr, "S-record too long!"},
    failure_case{"out_of_range", many_good_records_then("S30502000001F7"), nullptr,
                 "S-record out of range!"},
    // Read as a binary stream, the first CR is a character of the line and makes it 80 long;
    // a Windows text stream would have dropped it and let the line through.
    failure_case{"cr_before_cr_lf_counts_towards_eighty",
                 "S0" + std::string(77, '0') + "\r\r\n" + s3_record(0, {1}) + "\r\n", nullptr,
                 "Unknown s-record format!"},
    failure_case{"missing_input", "", "/nonexistent/input.s19", "Can't open the file!"},
    failure_case{"input_is_a_directory", "", "/", "Can't open the file!"},
#ifndef _WIN32
    // The kernel answers reads at address 0 of a process's memory with an I/O error.
    failure_case{"read_error", "", "/proc/self/mem", "Can't read the file!"},
#endif
};

INSTANTIATE_TEST_SUITE_P(inputs, failed_run, ::testing::ValuesIn(FAILURES), case_name());

TEST_F(end_to_end, output_that_cannot_be_created)
{
    write_file(in(), GOOD_INPUT);
    fs::create_directory(path("subdirectory"));
    std::vector<std::string> before = entries();
    for (const std::string& output :
         {path("missing/out.s19"), path("subdirectory"), path("missing/"), std::string()}) {
        expect_one_message(run_tool({in(), output}), "Can't create new file!");
        EXPECT_EQ(entries(), before);
        EXPECT_TRUE(fs::is_empty(path("subdirectory")));
    }
}

#ifndef _WIN32
// The hidden entries of directory whose names begin with "." and name, as a temporary file
// beside the file name would.
std::vector<std::string> hidden_entries_for(const fs::path& directory, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string entry_name = entry.path().filename().string();
        if (entry_name.rfind("." + name, 0) == 0)
            found.push_back(entry_name);
    }
    return found;
}

TEST_F(end_to_end, output_that_cannot_be_written)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), "/dev/full"}), "Can't write new file!");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
    EXPECT_EQ(hidden_entries_for("/dev", "full"), std::vector<std::string>{});
}
#endif

TEST_F(end_to_end, output_to_a_device_is_written_directly)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), NULL_DEVICE}), "Convert successful!");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
}

TEST_F(end_to_end, same_path_for_input_and_output_replaces_the_input)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), in()}), "Convert successful!");
    EXPECT_EQ(read_file(in()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
}

struct order_case {
    const char* name;
    std::uint32_t late_records;  // records at the end that go back, each over a block's first byte
    bool same_path;              // the input is also the output
    friend std::ostream& operator<<(std::ostream& out, const order_case& row)
    {
        return out << row.name;
    }
};

class record_order : public end_to_end, public ::testing::WithParamInterface<order_case> {};

// Records in address order go straight to the output while the input is read. A few that go
// back after more than a chunk of output has been written are written into it; more send the
// run through the image, which reads the input again from its start, even where the output is
// to replace it.
TEST_P(record_order, gives_the_same_output_whether_or_not_it_breaks_late)
{
    const order_case& c = GetParam();
    constexpr std::uint32_t DATA_END = 0x40000;
    constexpr std::size_t RECORD_BYTES = 32;
    std::string input = GOOD_INPUT.substr(0, GOOD_INPUT.find('\n') + 1);
    std::string expected;
    for (std::uint32_t address = 0; address < DATA_END; address += RECORD_BYTES) {
        std::vector<unsigned char> data(RECORD_BYTES);
        for (std::size_t i = 0; i < RECORD_BYTES; ++i)
            data[i] = static_cast<unsigned char>((address >> 5) + i);
        input += s3_record(address, data) + "\r\n";
        if (address / BLOCK_SIZE < c.late_records)
            data[0] = 0x01;
        if (address / BLOCK_SIZE + 1 < c.late_records)
            data[BLOCK_SIZE] = 0x01;
        expected += s3_record(address, {data.begin(), data.begin() + BLOCK_SIZE}) + "\n";
        expected += s3_record(address + BLOCK_SIZE, {data.begin() + BLOCK_SIZE, data.end()}) + "\n";
    }
    for (std::uint32_t block = 0; block < c.late_records; ++block)
        input += s3_record(block * BLOCK_SIZE, {0x01}) + "\r\n";
    expected += "S7050000008C6E\n";
    write_file(in(), input);
    write_file(out(), OLD_OUTPUT);
    const std::string output = c.same_path ? in() : out();
    expect_one_message(run_tool({in(), output}), "Convert successful!");
    EXPECT_TRUE(read_file(output) == with_line_ends(expected)) << "the output differs";
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(
    inputs, record_order,
    ::testing::Values(order_case{"in_order", 0, false},
                      order_case{"one_going_back_at_the_end", 1, false},
                      order_case{"one_going_back_into_the_input_itself", 1, true},
                      order_case{"many_going_back", 300, false},
                      order_case{"many_going_back_into_the_input_itself", 300, true}),
    case_name());

struct long_name_case {
    const char* name;
    std::string output_name;
    friend std::ostream& operator<<(std::ostream& out, const long_name_case& row)
    {
        return out << row.name;
    }
};

class long_name : public end_to_end, public ::testing::WithParamInterface<long_name_case> {};

// The temporary file's name takes a shortened part of the output's name, so that it is never
// longer than the longest name the file system takes.
TEST_P(long_name, that_works_for_the_output_works_for_its_temporary_file)
{
    const std::string output_name = GetParam().output_name;
    write_file(in(), GOOD_INPUT);
    write_file(fs::u8path(path(output_name)), OLD_OUTPUT);
    expect_one_message(run_tool({in(), path(output_name)}), "Convert successful!");
    EXPECT_EQ(read_file(fs::u8path(path(output_name))), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", output_name}));
}

#ifndef _WIN32
std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}
#endif

// 255 is the longest name on the usual file systems: bytes on Linux, UTF-16 units on Windows
// (where Wine, on Linux, can only take names of 255 bytes).
const long_name_case LONG_NAMES[] = {
    long_name_case{"of_the_longest_length", std::string(255, 'n')},
    long_name_case{"with_no_room_left_for_the_temporary_suffix", std::string(240, 'n')},
#ifndef _WIN32
    // Two bytes each, so that the shortened part has to end on a whole character.
    long_name_case{"of_the_longest_length_in_characters_beyond_ascii",
                   repeated(u8"\u00e9", 127) + "n"},
#endif
};

INSTANTIATE_TEST_SUITE_P(outputs, long_name, ::testing::ValuesIn(LONG_NAMES), case_name());

// Symbolic links, permissions and the shell's limits are POSIX matters.
#ifndef _WIN32
TEST_F(end_to_end, symbolic_link_stays_and_the_file_it_names_is_replaced)
{
    write_file(in(), GOOD_INPUT);
    fs::create_directory(path("real"));
    write_file(path("real/target.s19"), OLD_OUTPUT);
    fs::create_symlink("real/target.s19", path("link.s19"));

    expect_one_message(run_tool({in(), path("link.s19")}), "Convert successful!");
    EXPECT_TRUE(fs::is_symlink(path("link.s19")));
    EXPECT_EQ(read_file(path("real/target.s19")), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "link.s19", "real"}));
}

TEST_F(end_to_end, dangling_symbolic_link_creates_the_file_it_names)
{
    write_file(in(), GOOD_INPUT);
    fs::create_symlink("new.s19", path("link.s19"));
    expect_one_message(run_tool({in(), path("link.s19")}), "Convert successful!");
    EXPECT_TRUE(fs::is_symlink(path("link.s19")));
    EXPECT_EQ(read_file(path("new.s19")), GOOD_OUTPUT);
}

struct link_chain_case {
    const char* name;
    int links;
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const link_chain_case& row)
    {
        return out << row.name;
    }
};

class link_chain : public end_to_end, public ::testing::WithParamInterface<link_chain_case> {};

// As many links are followed as the kernel follows in one path, and no more.
TEST_P(link_chain, is_followed_up_to_the_kernel_limit)
{
    const link_chain_case& c = GetParam();
    write_file(in(), GOOD_INPUT);
    write_file(path("target.s19"), OLD_OUTPUT);
    std::string previous = "target.s19";
    for (int link = 1; link <= c.links; ++link) {
        std::string name = "link-" + std::to_string(link);
        fs::create_symlink(previous, path(name));
        previous = name;
    }
    const std::vector<std::string> before = entries();

    expect_one_message(run_tool({in(), path(previous)}), c.message);
    bool converted = c.message == std::string("Convert successful!");
    EXPECT_EQ(read_file(path("target.s19")), converted ? GOOD_OUTPUT : OLD_OUTPUT);
    EXPECT_TRUE(fs::is_symlink(path(previous)));
    EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, link_chain,
    ::testing::Values(link_chain_case{"of_forty_links", 40, "Convert successful!"},
                      link_chain_case{"of_forty_one_links", 41, "Can't create new file!"}),
    case_name());

// The temporary file is created and renamed relative to the output's directory, so its own
// path, longer than the output's, never has to fit the system's limit on whole paths.
TEST_F(end_to_end, output_path_of_the_longest_length_is_replaced)
{
    constexpr std::size_t LONGEST_PATH = PATH_MAX - 1;
    constexpr std::size_t OUTPUT_NAME_LENGTH = 100;
    constexpr std::size_t LONGEST_NAME = 255;
    constexpr std::size_t DIRECTORY_NAME_LENGTH = 200;
    write_file(in(), GOOD_INPUT);
    std::string output_directory = directory.string();
    std::size_t left = LONGEST_PATH - output_directory.size() - (1 + OUTPUT_NAME_LENGTH);
    while (left > 0) {
        std::size_t length = left <= LONGEST_NAME + 1 ? left - 1 : DIRECTORY_NAME_LENGTH;
        output_directory += "/" + std::string(length, 'd');
        left -= length + 1;
    }
    fs::create_directories(output_directory);
    const std::string output = output_directory + "/" + std::string(OUTPUT_NAME_LENGTH, 'n');
    ASSERT_EQ(output.size(), LONGEST_PATH);
    write_file(output, OLD_OUTPUT);

    expect_one_message(run_tool({in(), output}), "Convert successful!");
    EXPECT_EQ(read_file(output), GOOD_OUTPUT);
    EXPECT_EQ(entries_of(output_directory), std::vector<std::string>{std::string(100, 'n')});
}

const std::string CONVERTED = "Convert successful!\n";
const std::string NOT_CREATED = "Can't create new file!\n";

struct descriptor_case {
    const char* name;
    const char* shell_prefix;  // run in the scratch directory before the tool, which runs there
    const char* output;
    std::string standard_output;
    std::string standard_error;
    const char* file;  // a file of the scratch directory that gets the new content, or nullptr
    std::string file_content;
    std::vector<std::string> entries;  // of the scratch directory after the run
    friend std::ostream& operator<<(std::ostream& out, const descriptor_case& row)
    {
        return out << row.name;
    }
};

class descriptor_output : public end_to_end,
                          public ::testing::WithParamInterface<descriptor_case> {};

// A path that names one of the process's open descriptors is written through that descriptor
// as it stands: nothing is reopened, truncated or renamed, and the message follows the records.
TEST_P(descriptor_output, is_written_through_the_descriptor)
{
    const descriptor_case& c = GetParam();
    write_file(in(), GOOD_INPUT);
    tool_run run = run_tool({in(), c.output},
                            "cd " + shell_quoted(directory.string()) + "; " + c.shell_prefix);
    EXPECT_EQ(run.standard_output, c.standard_output);
    EXPECT_EQ(run.standard_error, c.standard_error);
    EXPECT_EQ(run.exit_status, 0);
    if (c.file != nullptr) {
        EXPECT_EQ(read_file(path(c.file)), c.file_content);
    }
    EXPECT_EQ(entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, descriptor_output,
    ::testing::Values(
        descriptor_case{"standard_output_into_a_pipe",
                        "",
                        "/dev/stdout",
                        GOOD_OUTPUT + CONVERTED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        descriptor_case{"standard_output_appending_to_a_file",
                        "printf 'keep me\\n' >log; exec >>log;",
                        "/dev/stdout",
                        "",
                        "",
                        "log",
                        "keep me\n" + GOOD_OUTPUT + CONVERTED,
                        {"in.s19", "log"}},
        descriptor_case{
            "standard_error", "", "/dev/stderr", CONVERTED, GOOD_OUTPUT, nullptr, "", {"in.s19"}},
        // A descriptor entry of /proc, told before the outputs on /proc that are refused.
        descriptor_case{"standard_output_named_in_proc",
                        "",
                        "/proc/self/fd/1",
                        GOOD_OUTPUT + CONVERTED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        descriptor_case{"standard_output_appending_to_a_file_named_in_proc",
                        "printf 'keep me\\n' >log; exec >>log;",
                        "/proc/self/fd/1",
                        "",
                        "",
                        "log",
                        "keep me\n" + GOOD_OUTPUT + CONVERTED,
                        {"in.s19", "log"}},
        descriptor_case{"link_to_standard_output",
                        "ln -s /dev/stdout link;",
                        "link",
                        GOOD_OUTPUT + CONVERTED,
                        "",
                        nullptr,
                        "",
                        {"in.s19", "link"}},
        // The kernel shows the descriptor as a link to "<path> (deleted)", which names nothing.
        descriptor_case{"descriptor_of_a_deleted_name",
                        "exec 3>log; ln log kept; rm log;",
                        "/dev/fd/3",
                        CONVERTED,
                        "",
                        "kept",
                        GOOD_OUTPUT,
                        {"in.s19", "kept"}},
        descriptor_case{"descriptor_appending_named_in_proc",
                        "echo old >log; exec 3>>log;",
                        "/proc/self/fd/3",
                        CONVERTED,
                        "",
                        "log",
                        "old\n" + GOOD_OUTPUT,
                        {"in.s19", "log"}},
        descriptor_case{"descriptor_that_is_not_open",
                        "exec 3>&-;",
                        "/dev/fd/3",
                        NOT_CREATED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        descriptor_case{"descriptor_open_only_for_reading",
                        "exec 3<in.s19;",
                        "/dev/fd/3",
                        NOT_CREATED,
                        "",
                        "in.s19",
                        GOOD_INPUT,
                        {"in.s19"}},
        // Only a number as the system writes it names a descriptor: these name no entry of
        // /proc/self/fd, and none of /dev/fd, though a loose reading would take each as 1.
        descriptor_case{"descriptor_number_with_a_leading_zero",
                        "",
                        "/dev/fd/01",
                        NOT_CREATED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        descriptor_case{"descriptor_number_with_a_sign",
                        "",
                        "/dev/fd/+1",
                        NOT_CREATED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        descriptor_case{"descriptor_number_after_a_blank",
                        "",
                        "/dev/fd/ 1",
                        NOT_CREATED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}},
        // 2^32 + 1, which a number cut to 32 bits would take as 1.
        descriptor_case{"descriptor_number_beyond_the_largest",
                        "",
                        "/dev/fd/4294967297",
                        NOT_CREATED,
                        "",
                        nullptr,
                        "",
                        {"in.s19"}}),
    case_name());

#ifdef __linux__
// Linux shows the descriptors again under each thread, in /proc/thread-self/fd, which the
// portable build does not know: it tells them by /dev/fd alone.
TEST_F(end_to_end, descriptor_named_in_the_directory_of_the_thread_in_proc)
{
#ifndef S3NORM_PROC_DESCRIPTORS
    GTEST_SKIP() << "Linux-only: this build does not read /proc";
#endif
    write_file(in(), GOOD_INPUT);
    write_file(path("log"), "old\n");
    tool_run run = run_tool({in(), "/proc/thread-self/fd/3"},
                            "cd " + shell_quoted(directory.string()) + "; exec 3>>log;");
    expect_one_message(run, "Convert successful!");
    EXPECT_EQ(read_file(path("log")), "old\n" + GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "log"}));
}
#endif

mode_t permissions_of(const std::string& file)
{
    struct stat status {};
    stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

TEST_F(end_to_end, existing_output_keeps_its_permissions)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    ASSERT_EQ(chmod(out().c_str(), 0640), 0);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(permissions_of(out()), 0640u);
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
}

TEST_F(end_to_end, new_output_gets_the_usual_permissions_under_the_umask)
{
    write_file(in(), GOOD_INPUT);
    expect_one_message(run_tool({in(), out()}, "umask 027;"), "Convert successful!");
    EXPECT_EQ(permissions_of(out()), 0640u);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(end_to_end, image_allocation_failure_is_reported)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    // 16 MiB of address space runs the process but leaves no room for the 32 MiB image.
    expect_one_message(run_tool({in(), out()}, "ulimit -v 16384;"), "Not enough memory!");
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
}
#endif
#endif  // !_WIN32

#ifdef _WIN32
TEST_F(end_to_end, output_lines_end_with_cr_lf_whatever_the_input_used)
{
    write_file(in(), "S3090000001401020304D8\nS30901FFFFFC0A0B0C0DBB\n");
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), "S31500000010FFFFFFFF01020304FFFFFFFFFFFFFFFFDC\r\n"
                                "S31501FFFFF0FFFFFFFFFFFFFFFFFFFFFFFF0A0B0C0DD9\r\n"
                                "S7050000008C6E\r\n");
}

TEST_F(end_to_end, paths_with_characters_beyond_ascii)
{
    const std::string folder = u8"données Ωμέγα";
    const std::string input = path(folder + u8"/入力 ä.s19");
    const std::string output = path(u8"出力 ø.s19");
    fs::create_directory(fs::u8path(path(folder)));
    write_file(fs::u8path(input), GOOD_INPUT);
    write_file(fs::u8path(output), OLD_OUTPUT);

    expect_one_message(run_tool({input, output}), "Convert successful!");
    EXPECT_EQ(read_file(fs::u8path(output)), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{folder, u8"出力 ø.s19"}));
}

TEST_F(end_to_end, existing_output_is_replaced_leaving_no_temporary_file)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

// Ctrl-C, the one console event that Wine lets a program send, while the new content is
// written: the run removes its temporary file and ends as Windows ends an interrupted program.
TEST_F(end_to_end, ctrl_c_while_writing_removes_the_temporary_file)
{
    constexpr unsigned long INTERRUPTED_EXIT_CODE = 0xC000013A;
    constexpr std::uintmax_t INTERRUPT_AFTER_BYTES = 1 << 20;
    write_file(in(), full_image_input());
    write_file(out(), OLD_OUTPUT);
    unsigned long exit_code = 0;
    ASSERT_TRUE(run_tool_interrupted(
        {in(), out()},
        [this] { return largest_file_size(directory, {"in.s19"}) >= INTERRUPT_AFTER_BYTES; },
        exit_code))
        << "the run ended before it could be interrupted";
    EXPECT_EQ(exit_code, INTERRUPTED_EXIT_CODE);
    EXPECT_TRUE(read_file(out()) == OLD_OUTPUT) << "the output was changed";
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

// Standard output is a pipe that another program sharing it has left non-blocking (PIPE_NOWAIT),
// full as the run comes to its message, whose writes then take nothing rather than wait. The run
// waits for room rather than give up, and its reader, coming back to the pipe only once the run
// has had a moment to end, gets the line once and whole; Ctrl-C ends the run while it waits, the
// new content in place, and costs the message alone.
class message_to_a_full_non_blocking_pipe : public end_to_end,
                                            public ::testing::WithParamInterface<bool> {};

TEST_P(message_to_a_full_non_blocking_pipe, waits_for_the_reader_or_an_interruption)
{
    constexpr unsigned long INTERRUPTED_EXIT_CODE = 0xC000013A;
    const bool interrupted = GetParam();
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    tool_run run = run_tool_into_full_non_blocking_pipe(
        {in(), out()},
        // Told by its size rather than its content: a file held open without FILE_SHARE_DELETE
        // cannot be replaced, so a probe that opened it could make the run fail.
        [this] {
            std::error_code ignored;
            return entries() == std::vector<std::string>{"in.s19", "out.s19"} &&
                   fs::file_size(out(), ignored) == GOOD_OUTPUT.size();
        },
        interrupted);
    EXPECT_EQ(static_cast<unsigned long>(run.exit_status), interrupted ? INTERRUPTED_EXIT_CODE : 0);
    EXPECT_EQ(run.standard_output, interrupted ? "" : "Convert successful!" + LINE_END);
    EXPECT_EQ(read_file(out()), GOOD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(readers, message_to_a_full_non_blocking_pipe, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "interrupted" : "read";
                         });

TEST_F(end_to_end, output_that_cannot_be_replaced_stays_as_it_was)
{
    write_file(in(), GOOD_INPUT);
    write_file(out(), OLD_OUTPUT);
    // Held open without FILE_SHARE_DELETE, the output can be written but not replaced, so the
    // run fails only once the temporary file is complete.
    HANDLE holder =
        CreateFileW(fs::u8path(out()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    tool_run run = run_tool({in(), out()});
    CloseHandle(holder);

    expect_one_message(run, "Can't write new file!");
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}
#endif

}  // namespace
