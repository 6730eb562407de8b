// The built s3norm under faults around its files: killed in the middle of writing, an output
// that fails to grow, an input it may not read, a directory it may not write. POSIX only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string SMALL_INPUT = "S3090000001401020304D8\n";

using fault = scratch_directory_test;

// Records of 32 zero bytes over the whole image: about 80 MB of input whose 94 MB of output
// take a while to write. Formatted here in one pass, since a million calls of s3_record would
// take longer than the run under test.
std::string full_image_input()
{
    constexpr std::size_t DATA_BYTES = 32;
    constexpr unsigned COUNT = DATA_BYTES + 5;
    const std::string zero_data(2 * DATA_BYTES, '0');
    std::string input;
    input.reserve(IMAGE_SIZE / DATA_BYTES * (zero_data.size() + 16));
    char line[96];
    for (std::size_t address = 0; address < IMAGE_SIZE; address += DATA_BYTES) {
        unsigned sum = COUNT;
        for (int shift = 24; shift >= 0; shift -= 8)
            sum += static_cast<unsigned>(address >> shift) & 0xFF;
        (void)std::snprintf(line, sizeof line, "S3%02X%08zX%s%02X\n", COUNT, address,
                            zero_data.c_str(), ~sum & 0xFF);
        input += line;
    }
    return input;
}

// The size of the largest file in directory apart from skipped: wherever the new content is
// written, it grows there.
std::uintmax_t largest_file_size(const fs::path& directory, const std::string& skipped)
{
    std::uintmax_t largest = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        if (entry.path().filename() != skipped)
            largest = std::max(largest, entry.file_size(ignored));
    }
    return largest;
}

TEST_F(fault, killed_while_writing_leaves_the_existing_output_as_it_was)
{
    write_file(in(), full_image_input());
    write_file(out(), OLD_OUTPUT);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string input = in();
    std::string output = out();
    char* arguments[] = {const_cast<char*>(S3NORM_EXECUTABLE), input.data(), output.data(),
                         nullptr};
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, S3NORM_EXECUTABLE, &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the first megabyte of the new content has been written, with more than ninety
    // to come, then kill the run without warning.
    constexpr std::uintmax_t KILL_AFTER_BYTES = 1 << 20;
    int status = 0;
    bool ended_by_itself = false;
    for (;;) {
        if (largest_file_size(directory, "in.s19") >= KILL_AFTER_BYTES) {
            kill(child, SIGKILL);
            break;
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            ended_by_itself = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_FALSE(ended_by_itself) << "the run ended before it could be killed, status " << status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Compared without printing, since a damaged output may hold megabytes.
    EXPECT_TRUE(read_file(out()) == OLD_OUTPUT) << "the output was changed";
}

struct write_fault_case {
    const char* name;
    std::string input;
    bool output_exists;
    friend std::ostream& operator<<(std::ostream& out, const write_fault_case& row)
    {
        return out << row.name;
    }
};

class output_that_stops_growing : public fault,
                                  public ::testing::WithParamInterface<write_fault_case> {};

// A file size limit of zero with its signal ignored makes every write to a regular file fail,
// so the failure comes from the temporary file itself.
TEST_P(output_that_stops_growing, is_reported_and_leaves_no_temporary_behind)
{
    const write_fault_case& c = GetParam();
    write_file(in(), c.input);
    if (c.output_exists)
        write_file(out(), OLD_OUTPUT);
    const std::vector<std::string> before = entries();

    expect_one_message(run_tool({in(), out()}, "trap '' XFSZ; ulimit -f 0;"),
                       "Can't write new file!");
    EXPECT_EQ(entries(), before);
    if (c.output_exists) {
        EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    }
}

// More than one of the writer's 64 KiB chunks of output, so that a write fails before the end.
std::string input_of_many_blocks()
{
    std::string input;
    for (std::uint32_t address = 0; address < 0x10000; address += 32)
        input += s3_record(address, std::vector<unsigned char>(32, 0x5A)) + "\n";
    return input;
}

INSTANTIATE_TEST_SUITE_P(
    writes, output_that_stops_growing,
    ::testing::Values(write_fault_case{"while_writing", input_of_many_blocks(), true},
                      write_fault_case{"when_flushed_at_close", SMALL_INPUT, true},
                      write_fault_case{"with_no_output_before", SMALL_INPUT, false}),
    case_name());

TEST_F(fault, unreadable_input_cannot_be_opened)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may read a file whatever its permissions";
    write_file(in(), SMALL_INPUT);
    ASSERT_EQ(chmod(in().c_str(), 0), 0);
    write_file(out(), OLD_OUTPUT);
    expect_one_message(run_tool({in(), out()}), "Can't open the file!");
    EXPECT_EQ(read_file(out()), OLD_OUTPUT);
}

struct read_only_case {
    const char* name;
    bool output_exists;
    friend std::ostream& operator<<(std::ostream& out, const read_only_case& row)
    {
        return out << row.name;
    }
};

// A read-only subdirectory of the scratch directory, made writable again for the clean-up.
class read_only_directory : public fault, public ::testing::WithParamInterface<read_only_case> {
protected:
    void TearDown() override
    {
        chmod(locked().c_str(), 0700);
        fault::TearDown();
    }
    fs::path locked() const { return directory / "read-only"; }
    std::vector<std::string> locked_entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(locked()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_P(read_only_directory, takes_no_new_output_and_keeps_the_old)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write in a directory whatever its permissions";
    write_file(in(), SMALL_INPUT);
    fs::create_directory(locked());
    std::string output = (locked() / "out.s19").string();
    if (GetParam().output_exists)
        write_file(output, OLD_OUTPUT);
    ASSERT_EQ(chmod(locked().c_str(), 0555), 0);
    const std::vector<std::string> before = locked_entries();

    expect_one_message(run_tool({in(), output}), "Can't create new file!");
    EXPECT_EQ(locked_entries(), before);
    if (GetParam().output_exists) {
        EXPECT_EQ(read_file(output), OLD_OUTPUT);
    }
}

INSTANTIATE_TEST_SUITE_P(outputs, read_only_directory,
                         ::testing::Values(read_only_case{"existing_output", true},
                                           read_only_case{"new_output", false}),
                         case_name());

}  // namespace
