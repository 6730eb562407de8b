// SPDX-License-Identifier: MIT
// Helpers shared by the tests: streams and files with given content, and running the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/memory_image.h"

// The share of their repetitions that the heaviest tests run: all of them, or, in a build made
// with S3NORM_TEST_SAMPLE (under an emulator, sanitizers or a second compiler, where each costs
// many times as much), one in SAMPLE_SHARE, so that every kind of input is still met.
#ifdef S3NORM_TEST_SAMPLE
constexpr unsigned SAMPLE_SHARE = 8;
#else
constexpr unsigned SAMPLE_SHARE = 1;
#endif
constexpr std::size_t sampled(std::size_t repetitions)
{
    return (repetitions + SAMPLE_SHARE - 1) / SAMPLE_SHARE;
}

// An empty temporary stream for reading and writing in binary mode, removed once closed.
std::FILE* temporary_stream();
// A temporary stream holding content, positioned at its start; nullptr if it cannot be made.
std::FILE* stream_holding(const std::string& content);
// A stream whose reads fail with an error rather than reach an end of file.
std::FILE* stream_failing_reads();
// An unbuffered stream whose writes fail; nullptr if it cannot be made.
std::FILE* stream_failing_writes();
// Everything in stream from its start.
std::string content_of(std::FILE* stream);

std::string read_file(const std::filesystem::path& path);
// The names of the entries in directory in UTF-8, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& directory);
void write_file(const std::filesystem::path& path, const std::string& content);

// An S3 record line (without line end) carrying data at address, with the right count and
// checksum.
std::string s3_record(std::uint32_t address, const std::vector<unsigned char>& data);

// Records of 32 zero bytes over the whole image: about 80 MB of input whose 94 MB of output
// take a while to write. Formatted in one pass, since a million calls of s3_record would take
// longer than a run of the tool.
std::string full_image_input();

// The size of the largest file in directory apart from those skipped (UTF-8 names): wherever a
// run writes its new content, it grows there.
std::uintmax_t largest_file_size(const std::filesystem::path& directory,
                                 const std::vector<std::string>& skipped);

// Names each case of a parameterised test after the name field of its row. Each row type also
// streams as its name, so that test listings show that rather than the row's bytes.
struct case_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

struct tool_run {
    std::string standard_output;
    std::string standard_error;
    int exit_status;
};

#ifdef _WIN32
// Runs the built s3norm with the given arguments, which are UTF-8, as a child process.
tool_run run_tool(const std::vector<std::string>& arguments);
#else
// Runs the built s3norm (or executable) with the given arguments through the shell; each
// argument is quoted. shell_prefix goes in front unquoted (for example "ulimit -v 10000;").
tool_run run_tool(const std::vector<std::string>& arguments, const std::string& shell_prefix = "",
                  const std::string& executable = S3NORM_EXECUTABLE);
// text quoted for the shell.
std::string shell_quoted(const std::string& text);
#endif

// Runs executable (a path in UTF-8) with the given arguments, as run_tool runs s3norm.
tool_run run_executable(const std::string& executable, const std::vector<std::string>& arguments);

#ifdef _WIN32
// Runs the built s3norm in a console of its own and sends Ctrl-C to that console once
// started_writing returns true. Returns false when the run ended before that or could not be
// started; exit_code is the run's exit code otherwise.
bool run_tool_interrupted(const std::vector<std::string>& arguments,
                          const std::function<bool()>& started_writing, unsigned long& exit_code);
#endif

#ifdef _WIN32
// Windows text streams end lines with CR LF, in the output file and in the message alike.
const std::string LINE_END = "\r\n";
#else
const std::string LINE_END = "\n";
#endif

// What an existing output holds before a run that must leave it alone.
const std::string OLD_OUTPUT = "old content that a failed run must leave alone\n";

// Every run prints exactly one line on standard output, nothing on standard error, exits 0.
void expect_one_message(const tool_run& run, const std::string& message);

// A fresh image, released after the test.
class image_test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(create_memory_image(image)); }
    void TearDown() override { release_memory_image(image); }
    memory_image image{};
};

// A fresh empty directory, removed with everything in it after the test.
class scratch_directory_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> entries() const { return entries_of(directory); }
    // The path of name in the scratch directory; name and the result are UTF-8.
    std::string path(const std::string& name) const
    {
        return (directory / std::filesystem::u8path(name)).u8string();
    }
    std::string in() const { return path("in.s19"); }
    std::string out() const { return path("out.s19"); }
    std::filesystem::path directory;
};

#ifndef _WIN32
// Runs the tool without privileges: as user nobody, through setpriv from util-linux, when the
// tests run as root, who may read and write anything; as the user running them otherwise. The
// scratch directory and a copy of the tool are handed to that user, so that it may use them
// wherever the build lies.
class unprivileged_test : public scratch_directory_test {
protected:
    void SetUp() override;
    void TearDown() override;
    tool_run run_unprivileged(const std::vector<std::string>& arguments,
                              const std::string& shell_prefix = "") const;
    // Gives path to the unprivileged user (when that is nobody), without following a link.
    void hand_over(const std::string& path) const;
    bool as_root = false;
    unsigned unprivileged_uid = 0;
    unsigned unprivileged_gid = 0;
    std::filesystem::path tool_directory;
};
#endif
