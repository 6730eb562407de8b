// SPDX-License-Identifier: MIT
// What a run leaves on disk for an output that did not exist: no blocks past its data, whichever
// way the conversion went, and no file that another process put under the name meanwhile
// replaced before the new data is on disk, nor a run that waits on what it put under the
// temporary file's name.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

constexpr std::uint32_t RECORD_BYTES = 32;
constexpr std::size_t BYTES_PER_BLOCK_COUNT = 512;  // the unit of st_blocks

// Records of RECORD_BYTES over size bytes from start, the data varying with the address.
std::string region(std::uint32_t start, std::uint32_t size)
{
    std::string lines;
    std::vector<unsigned char> data(RECORD_BYTES);
    for (std::uint32_t address = start; address < start + size; address += RECORD_BYTES) {
        for (std::uint32_t i = 0; i < RECORD_BYTES; ++i)
            data[i] = static_cast<unsigned char>((address + i) * 7 + (address >> 12));
        lines += s3_record(address, data) + "\n";
    }
    return lines;
}

constexpr std::uint32_t MEBIBYTE = 1024 * 1024;
constexpr std::uint32_t APPLICATION = 0x00100000;
constexpr std::uint32_t BOOT_BLOCK_SIZE = 64 * 1024;

struct new_output_case {
    const char* name;
    std::string (*input)();
    friend std::ostream& operator<<(std::ostream& stream, const new_output_case& row)
    {
        return stream << row.name;
    }
};

const new_output_case NEW_OUTPUT_CASES[] = {
    {"records_in_order",
     [] { return region(0, BOOT_BLOCK_SIZE) + region(APPLICATION, 3 * MEBIBYTE); }},
    {"boot_block_listed_last",
     [] { return region(APPLICATION, 3 * MEBIBYTE) + region(0, BOOT_BLOCK_SIZE); }},
    {"a_few_records_patched_in_at_the_end",
     [] { return region(APPLICATION, 3 * MEBIBYTE) + region(APPLICATION + 4096, 256); }},
};

class new_output : public scratch_directory_test,
                   public ::testing::WithParamInterface<new_output_case> {};

// Blocks given before the data that never got any would stay with the file, which its size does
// not show: the block count may hold the data and the file system's own few blocks, no more.
TEST_P(new_output, holds_no_blocks_past_its_data)
{
    write_file(in(), GetParam().input());
    expect_one_message(run_tool({in(), out()}), "Convert successful!");
    struct stat status {};
    ASSERT_EQ(stat(out().c_str(), &status), 0);
    const auto block = static_cast<std::uintmax_t>(status.st_blksize);
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    const std::uintmax_t data_blocks = (size + block - 1) / block;
    constexpr std::uintmax_t FILE_SYSTEM_BLOCKS = 2;  // for the file's map of its extents
    EXPECT_LE(static_cast<std::uintmax_t>(status.st_blocks) * BYTES_PER_BLOCK_COUNT,
              (data_blocks + FILE_SYSTEM_BLOCKS) * block)
        << "a file of " << size << " bytes";
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

INSTANTIATE_TEST_SUITE_P(conversions, new_output, ::testing::ValuesIn(NEW_OUTPUT_CASES),
                         case_name());

#ifdef S3NORM_RENAME_RACE_LIBRARY

constexpr char RACED_CONTENT[] = "made by another process\n";

// What the run finds around it beside the shim.
enum class surroundings {
    usual,
    // None of its descriptors in /proc, as on a system without /proc: an empty folder over them
    // stands in for that, since the sanitizers' runtime cannot do without /proc. Root only.
    no_descriptor_entries,
    // No more descriptors than a new output takes: two beside the standard ones. The shim cannot
    // log its steps then.
    two_descriptors_free,
};

struct rename_case {
    const char* name;
    const char* environment;  // the shim's other variables
    const char* message;      // "" where the run is to end by SIGTERM without one
    const char* steps;        // as the shim logs them; nullptr where it cannot
    bool raced;               // another process creates the output just before the rename
    bool fifo_planted;        // and puts a FIFO under the temporary file's name
    bool replaced;            // false: the output holds what the other process put there
    surroundings around;
    friend std::ostream& operator<<(std::ostream& stream, const rename_case& row)
    {
        return stream << row.name;
    }
};

// What the shim may do at the rename that must not replace a file: create the output first, take
// the temporary file's name for a FIFO, refuse the rename as a sandbox's filter does, signal the
// sync that comes before a rename that may replace a file.
const rename_case RENAME_CASES[] = {
    // The new content still takes the name, as it would over any existing output, but only
    // once it is on disk, since its blocks were given up front.
    {"raced", "", "Convert successful!", "raced\nsynced\nrenamed\n", true, false, true,
     surroundings::usual},
    // Refused, the rename that does not replace is done as any other, the data first on disk in
    // case a file has taken the name meanwhile.
    {"refused_by_a_sandbox", "S3NORM_TEST_REFUSED_RENAME=1 ", "Convert successful!",
     "synced\nrenamed\n", false, false, true, surroundings::usual},
    {"refused_by_a_sandbox_and_raced", "S3NORM_TEST_REFUSED_RENAME=1 ", "Convert successful!",
     "raced\nsynced\nrenamed\n", true, false, true, surroundings::usual},
    // A FIFO under the temporary file's name is neither waited for nor synced, nor renamed over
    // the output, and the run ends.
    {"raced_with_a_fifo_for_the_temporary_file", "", "Can't write new file!", "raced\nplanted\n",
     true, true, false, surroundings::usual},
    // The sync may take long, and a signal ends the run while it waits, the output as it was.
    {"raced_and_signalled_at_the_sync", "S3NORM_TEST_SIGNAL_AT_SYNC=15 ", "", "raced\nsynced\n",
     true, false, false, surroundings::usual},
    // Without /proc, or without a descriptor to spare beside the temporary file's path, the file
    // is found again by its name, which is opened without waiting and kept only where it still
    // stands for that file.
    {"refused_by_a_sandbox_without_proc", "S3NORM_TEST_REFUSED_RENAME=1 ", "Convert successful!",
     "synced\nrenamed\n", false, false, true, surroundings::no_descriptor_entries},
    {"raced_with_a_fifo_for_the_temporary_file_without_proc", "", "Can't write new file!",
     "raced\nplanted\n", true, true, false, surroundings::no_descriptor_entries},
    {"refused_by_a_sandbox_with_two_descriptors_free", "S3NORM_TEST_REFUSED_RENAME=1 ",
     "Convert successful!", nullptr, false, false, true, surroundings::two_descriptors_free},
};

class new_output_rename : public scratch_directory_test,
                          public ::testing::WithParamInterface<rename_case> {};

TEST_P(new_output_rename, replaces_only_synced_data_and_ends)
{
    const rename_case& c = GetParam();
    if (c.around == surroundings::no_descriptor_entries && geteuid() != 0)
        GTEST_SKIP() << "only root may mount over /proc";
    write_file(in(), region(0, BOOT_BLOCK_SIZE));
    const std::string log = path("steps");
    std::vector<std::string> expected_entries{"in.s19", "out.s19"};
    std::string prefix =
        "LD_PRELOAD=" + shell_quoted(S3NORM_RENAME_RACE_LIBRARY) + " " + c.environment;
    if (c.steps != nullptr) {
        prefix += "S3NORM_TEST_RACE_LOG=" + shell_quoted(log) + " ";
        expected_entries.emplace_back("steps");
    }
    if (c.raced)
        prefix += "S3NORM_TEST_RACED_OUTPUT=" + shell_quoted(out()) + " ";
    if (c.fifo_planted) {
        prefix += "S3NORM_TEST_PLANTED_FIFO=" + shell_quoted(path("stolen")) + " ";
        expected_entries.emplace_back("stolen");
    }
    // The sanitizers' runtime would rather be loaded first.
    prefix += "ASAN_OPTIONS=verify_asan_link_order=0 ";
    // A run that waited on the FIFO would never end otherwise: no signal but SIGKILL reaches it.
    prefix += "timeout -s KILL 60 ";
    if (c.around == surroundings::no_descriptor_entries)
        prefix += "unshare -m --propagation private sh -c "
                  "'mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\"' ";
    else if (c.around == surroundings::two_descriptors_free)
        prefix += TWO_DESCRIPTORS_FREE;
    tool_run run = run_tool({in(), out()}, prefix);
    if (*c.message != '\0') {
        expect_one_message(run, c.message);
    } else {
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(run.exit_status, 128 + SIGTERM);
    }
    if (c.steps != nullptr) {
        EXPECT_EQ(read_file(log), c.steps);
    }
    const std::string output = read_file(out());
    if (c.replaced) {
        EXPECT_EQ(output.rfind("S7050000008C6E\n"), output.size() - 15) << output.substr(0, 200);
    } else {
        EXPECT_TRUE(output == RACED_CONTENT) << output.substr(0, 200);
    }
    EXPECT_EQ(entries(), expected_entries);
}

INSTANTIATE_TEST_SUITE_P(renames, new_output_rename, ::testing::ValuesIn(RENAME_CASES),
                         case_name());

#endif  // S3NORM_RENAME_RACE_LIBRARY

}  // namespace
