// SPDX-License-Identifier: MIT
// What a run leaves on disk for an output that did not exist: no blocks past its data, whichever
// way the conversion went, and no file that another process put under the name meanwhile
// replaced before the new data is on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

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

using raced_output = scratch_directory_test;

// Another process creates the output between the tool's look at it and the rename: the new
// content still takes the name, as it would over any existing output, but only once it is on
// disk, since its blocks were given up front.
TEST_F(raced_output, is_replaced_only_once_the_new_data_is_synced)
{
    const std::string input = region(0, BOOT_BLOCK_SIZE);
    write_file(in(), input);
    const std::string log = path("steps");
    tool_run run =
        run_tool({in(), out()}, "LD_PRELOAD=" + shell_quoted(S3NORM_RENAME_RACE_LIBRARY) +
                                    " S3NORM_TEST_RACED_OUTPUT=" + shell_quoted(out()) +
                                    " S3NORM_TEST_RACE_LOG=" + shell_quoted(log) +
                                    // The sanitizers' runtime would rather be loaded first.
                                    " ASAN_OPTIONS=verify_asan_link_order=0 ");
    expect_one_message(run, "Convert successful!");
    EXPECT_EQ(read_file(log), "raced\nsynced\nrenamed\n");
    const std::string output = read_file(out());
    EXPECT_EQ(output.rfind("S7050000008C6E\n"), output.size() - 15) << output.substr(0, 200);
    EXPECT_EQ(output.find("made by another process"), std::string::npos);
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.s19", "out.s19", "steps"}));
}

#endif  // S3NORM_RENAME_RACE_LIBRARY

}  // namespace
