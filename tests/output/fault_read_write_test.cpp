// SPDX-License-Identifier: MIT
// The built s3norm where its reads and writes fail: an output that stops growing, an input whose
// reads fail part of the way through, an output whose reader goes away, FIFO outputs, and an
// output swapped for a FIFO while the tool opens it. POSIX only.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char CANT_WRITE[] = "Can't write new file!";

struct write_fault_case {
    const char* name;
    std::string input;
    bool output_exists;
    const char* file_size_limit;  // in KiB, as ulimit -f takes it
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const write_fault_case& row)
    {
        return out << row.name;
    }
};

class output_that_stops_growing : public fault,
                                  public ::testing::WithParamInterface<write_fault_case> {};

// A file size limit makes the writes to a regular file fail past it, and would raise SIGXFSZ
// there, which the tool ignores; so the failure comes from the temporary file itself.
TEST_P(output_that_stops_growing, is_reported_and_leaves_no_temporary_behind)
{
    const write_fault_case& c = GetParam();
    write_file(in(), c.input);
    if (c.output_exists)
        write_file(out(), OLD_OUTPUT);
    const std::vector<std::string> before = entries();

    expect_one_message(run_tool({in(), out()}, std::string("ulimit -f ") + c.file_size_limit + ";"),
                       c.message);
    EXPECT_EQ(entries(), before);
    if (c.output_exists) {
        EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    }
}

INSTANTIATE_TEST_SUITE_P(
    writes, output_that_stops_growing,
    ::testing::Values(
        write_fault_case{"while_writing", input_of_many_blocks(), true, "0", CANT_WRITE},
        write_fault_case{"when_flushed_at_close", SMALL_INPUT, true, "0", CANT_WRITE},
        write_fault_case{"with_no_output_before", SMALL_INPUT, false, "0", CANT_WRITE},
        write_fault_case{"after_the_first_hundred_kib", input_of_many_blocks(), true, "100",
                         CANT_WRITE},
        // The records come in order, so they are written while the input is still read; the
        // faulty line after the failed write decides the message, as it would have before it.
        write_fault_case{"before_a_faulty_line", input_of_many_blocks() + "S3XY\n", true, "100",
                         "Unknown s-record format!"},
        write_fault_case{"before_a_record_out_of_order",
                         input_of_many_blocks() + s3_record(0, {1}) + "\n", false, "100",
                         CANT_WRITE}),
    case_name());

#ifdef S3NORM_READ_FAULT_LIBRARY

// Ten records of four bytes in address order, each line 23 characters with its line feed.
std::string ten_records(std::uint32_t first_address)
{
    std::string input;
    for (std::uint32_t address = first_address; address < first_address + 40; address += 4)
        input += s3_record(address, {1, 2, 3, 4}) + "\n";
    return input;
}

constexpr std::size_t RECORD_LINE_LENGTH = 23;

struct read_fault_case {
    const char* name;
    std::string input;
    std::size_t fails_after;  // bytes of the input read before reading fails
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const read_fault_case& row)
    {
        return out << row.name;
    }
};

class failing_read : public fault, public ::testing::WithParamInterface<read_fault_case> {};

// A read that fails decides the message unless a faulty line came before it, wherever in a line
// it fails: the piece of a line that it cut short is not checked.
TEST_P(failing_read, is_reported_unless_a_faulty_line_came_before)
{
    const read_fault_case& c = GetParam();
    write_file(in(), c.input);
    write_file(out(), OLD_OUTPUT);
    std::string prefix = std::string("LD_PRELOAD=") + shell_quoted(S3NORM_READ_FAULT_LIBRARY) +
                         " S3NORM_TEST_FAILING_INPUT=" + shell_quoted(in()) +
                         " S3NORM_TEST_READ_FAILS_AFTER=" + std::to_string(c.fails_after) +
                         // The sanitizers' runtime would rather be loaded first.
                         " ASAN_OPTIONS=verify_asan_link_order=0 ";
    expect_one_message(run_tool({in(), out()}, prefix), c.message);
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(
    reads, failing_read,
    ::testing::Values(
        read_fault_case{"on_a_line_boundary", ten_records(0), 4 * RECORD_LINE_LENGTH,
                        "Can't read the file!"},
        read_fault_case{"inside_a_line", ten_records(0), 4 * RECORD_LINE_LENGTH + 9,
                        "Can't read the file!"},
        read_fault_case{"inside_the_first_line", ten_records(0), 5, "Can't read the file!"},
        read_fault_case{"between_the_cr_and_the_lf", "S30900000000FFFFFFFFFB\r\n",
                        RECORD_LINE_LENGTH - 1, "Can't read the file!"},
        read_fault_case{"inside_a_line_of_records_out_of_order",
                        ten_records(0x100) + ten_records(0), 14 * RECORD_LINE_LENGTH + 9,
                        "Can't read the file!"},
        read_fault_case{"after_a_faulty_line", ten_records(0) + "S3XY\n" + ten_records(0x100),
                        14 * RECORD_LINE_LENGTH + 9, "Unknown s-record format!"}),
    case_name());

#endif  // S3NORM_READ_FAULT_LIBRARY

TEST_F(fault, output_whose_reader_goes_away_is_reported)
{
    write_file(in(), input_of_many_blocks());
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader takes one byte of the first write and ends; the writes after it find no reader,
    // which would raise SIGPIPE, which the tool ignores.
    expect_one_message(run_tool({in(), fifo}, "head -c 1 " + shell_quoted(fifo) + " >/dev/null &"),
                       "Can't write new file!");
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "in.s19"}));
}

// Records in order go straight to a temporary file, never to a FIFO: its reader gets the output
// whole, through one connection opened once the input has loaded.
TEST_F(fault, fifo_output_gets_the_whole_output_of_records_in_order)
{
    write_file(in(), SMALL_INPUT);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string captured = path("captured");
    // The reader says "read" once it has the whole output; it holds the run's standard output,
    // so the run is over only when that has come too.
    tool_run run = run_tool({in(), fifo}, "(cat " + shell_quoted(fifo) + " >" +
                                              shell_quoted(captured) + "; echo read) & ");
    EXPECT_EQ(run.exit_status, 0);
    std::vector<std::string> printed;
    std::istringstream lines(run.standard_output);
    for (std::string line; std::getline(lines, line);)
        printed.push_back(line);
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, (std::vector<std::string>{"Convert successful!", "read"}));
    EXPECT_EQ(read_file(captured), SMALL_OUTPUT);
}

#ifdef S3NORM_TARGET_SWAP_LIBRARY

// A bound on the time of a run that takes a moment, past which it counts as waiting for ever and
// is ended, and the statuses that timeout then gives.
constexpr char BOUNDED_RUN[] = "timeout -k 5 10 ";
constexpr int ENDED_BY_TIMEOUT = 124;
constexpr int KILLED_BY_TIMEOUT = 128 + SIGKILL;

// Another process swaps the output for a FIFO after the tool has found it a regular file (see
// target_swap_preload.cpp). Where only a regular file will do, the tool opens it so that a FIFO
// there can make it neither wait for a reader nor get any content.
class swapped_output : public fault {
protected:
    // Runs the tool from in.s19 to out.s19 with the swap made at the moment when, limits run
    // in the shell before it, in a bounded time.
    tool_run run_swapping(const char* when, const std::string& limits)
    {
        const std::string prefix = std::string("LD_PRELOAD=") +
                                   shell_quoted(S3NORM_TARGET_SWAP_LIBRARY) +
                                   " S3NORM_TEST_SWAPPED_OUTPUT=" + shell_quoted(out()) +
                                   " S3NORM_TEST_SWAP_WHEN=" + when +
                                   " S3NORM_TEST_SWAP_MARK=" + shell_quoted(path("swapped")) +
                                   // The sanitizers' runtime would rather be loaded first.
                                   " ASAN_OPTIONS=verify_asan_link_order=0 " + BOUNDED_RUN + limits;
        tool_run run = run_tool({in(), out()}, prefix);
        EXPECT_NE(run.exit_status, ENDED_BY_TIMEOUT) << "the tool waited, and was ended";
        EXPECT_NE(run.exit_status, KILLED_BY_TIMEOUT) << "the tool waited, and was killed";
        EXPECT_TRUE(fs::exists(path("swapped"))) << "the output was never swapped";
        return run;
    }
};

// The straight conversion found a regular file, which is a FIFO by the time it opens it: it
// leaves that alone and converts through the image, whose open finds the file back.
TEST_F(swapped_output, for_a_fifo_as_the_straight_conversion_opens_it_is_left_alone)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_swapping("opening", ""), "Convert successful!");
    EXPECT_EQ(read_file(out()), SMALL_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19", "swapped"}));
}

// With two descriptors free the output is closed to make the temporary file, which cannot be
// made: the output is to be written in place, and opened again for that, by which time a FIFO
// stands in its place. Nothing is written, and nothing is left behind.
TEST_F(swapped_output, for_a_fifo_before_it_is_opened_again_to_be_written_in_place_is_refused)
{
    write_file(in(), SMALL_INPUT);
    write_file(out(), OLD_OUTPUT);
    fs::create_hard_link(out(), path("link.s19"));
    expect_one_message(run_swapping("creating", TWO_DESCRIPTORS_FREE), "Can't create new file!");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out()))) << "the FIFO is gone";
    EXPECT_EQ(read_file(path("link.s19")), OLD_OUTPUT);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "link.s19", "out.s19", "swapped"}));
}

#endif  // S3NORM_TARGET_SWAP_LIBRARY

}  // namespace
