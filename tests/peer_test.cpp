// SPDX-License-Identifier: MIT
// The built s3norm's outputs read back by GNU objcopy, an S-record reader written by others that
// checks every checksum: the outputs of the property tests' record sets and of the fuzz corpus
// must give it exactly the bytes that their inputs put in the image. POSIX only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "conversion/block_writer.h"
#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "record_sets.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Every set costs a run of the tool and one of objcopy, whose binary can span the whole image, so
// this test reads back the first sets of each kind: enough to show that a peer reads what the
// tool writes, which the property tests then check in depth on all of them.
constexpr std::size_t PEER_SETS_PER_KIND = 20;

const std::string TERMINATION_LINE = "S7050000008C6E\n";
const std::string FIRST_RECORD_START = "S315";
constexpr std::size_t ADDRESS_DIGITS = 8;

// A stretch of memory from start on, as objcopy -O binary gives it: from the lowest address that
// its input holds to the end of the highest, with --gap-fill making the gaps between records
// read as erased. Its output does not say where it starts.
struct flat_bytes {
    std::size_t start;
    std::string bytes;
};

// The bytes, each at its address, from the start of the first block that holds any of them to
// the end of the last, which is what the tool's output covers. Empty when bytes is.
flat_bytes flat_blocks(const byte_map& bytes)
{
    if (bytes.empty())
        return {0, ""};
    std::size_t start = bytes.begin()->first / BLOCK_SIZE * BLOCK_SIZE;
    std::size_t end = bytes.rbegin()->first / BLOCK_SIZE * BLOCK_SIZE + BLOCK_SIZE;
    flat_bytes flat{start, std::string(end - start, static_cast<char>(ERASED_BYTE))};
    for (const auto& [address, byte] : bytes)
        flat.bytes[address - start] = static_cast<char>(byte);
    return flat;
}

// The bytes of image other than ERASED_BYTE.
byte_map data_of(const memory_image& image)
{
    byte_map data;
    for (std::size_t address = 0; address < IMAGE_SIZE; ++address) {
        unsigned char byte = image_byte(image, address);
        if (byte != ERASED_BYTE)
            data[address] = byte;
    }
    return data;
}

std::string hex_address(std::size_t address)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08zX", address);  // always fits
    return text;
}

// Empty when both are the same, else where they first differ.
std::string first_difference(const flat_bytes& read, const flat_bytes& expected)
{
    if (read.start != expected.start)
        return "the output starts at " + hex_address(read.start) + ", the input gives data from " +
               hex_address(expected.start);
    if (read.bytes == expected.bytes)
        return "";
    auto [r, e] = std::mismatch(read.bytes.begin(), read.bytes.end(), expected.bytes.begin(),
                                expected.bytes.end());
    std::size_t address = read.start + static_cast<std::size_t>(r - read.bytes.begin());
    auto show = [](const std::string& bytes, std::string::const_iterator at) {
        return at == bytes.end() ? std::string("no byte")
                                 : std::to_string(static_cast<unsigned char>(*at));
    };
    return "at address " + hex_address(address) + " objcopy read " + show(read.bytes, r) +
           ", the input gives " + show(expected.bytes, e);
}

struct peer_run {
    int exit_status;
    std::string standard_error;
};

// Runs program with arguments, its standard output thrown away and its standard error kept in
// error_file.
peer_run run_program(const std::vector<std::string>& arguments, const std::string& error_file)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child;
    int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(child, &status, 0) != child)
        return {-1, "could not run " + arguments[0]};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(error_file)};
}

class peer_read_back : public scratch_directory_test {
protected:
    void SetUp() override
    {
        scratch_directory_test::SetUp();
        if (std::string(S3NORM_OBJCOPY).empty())
            GTEST_SKIP() << "GNU objcopy (from binutils) was not found when the build was "
                            "configured; install it and configure again to read the outputs back";
    }

    // Converts input with the tool and has objcopy read the output back, expecting the data
    // bytes that the input gives, at their addresses, and 0xFF between them.
    void expect_read_back(const std::string& input, const byte_map& expected_data)
    {
        write_file(in(), input);
        expect_one_message(run_tool({in(), out()}), "Convert successful!");
        const std::string output = read_file(out());
        const flat_bytes expected = flat_blocks(expected_data);
        if (expected.bytes.empty()) {
            // objcopy refuses a file without data as one without sections.
            EXPECT_EQ(output, TERMINATION_LINE);
            return;
        }

        const std::string binary = path("out.bin");
        peer_run run = run_program(
            {S3NORM_OBJCOPY, "-I", "srec", "-O", "binary", "--gap-fill", "0xff", out(), binary},
            path("objcopy.stderr"));
        ASSERT_EQ(run.exit_status, 0) << run.standard_error;
        EXPECT_EQ(run.standard_error, "");

        // The first record is the lowest, which is where objcopy's binary starts.
        ASSERT_EQ(output.compare(0, FIRST_RECORD_START.size(), FIRST_RECORD_START), 0);
        std::size_t start = std::strtoul(
            output.substr(FIRST_RECORD_START.size(), ADDRESS_DIGITS).c_str(), nullptr, 16);
        EXPECT_EQ(first_difference({start, read_file(binary)}, expected), "");
    }
};

// The bytes other than 0xFF that the records leave.
byte_map data_of(const std::vector<record>& records)
{
    byte_map data = expected_blocks(records);
    for (auto byte = data.begin(); byte != data.end();)
        byte = byte->second == ERASED_BYTE ? data.erase(byte) : std::next(byte);
    return data;
}

class record_sets_read_back : public peer_read_back,
                              public ::testing::WithParamInterface<set_kind> {};

TEST_P(record_sets_read_back, as_the_bytes_of_their_records)
{
    record_generator generator(GetParam());
    std::size_t sets = sampled(std::min(GetParam().sets, PEER_SETS_PER_KIND));
    for (std::size_t set = 0; set < sets && !HasFailure(); ++set) {
        std::vector<record> records = generator.next_set();
        std::string input = generator.text_of(records);
        SCOPED_TRACE("set " + std::to_string(set) + " of input:\n" + input);
        expect_read_back(input, data_of(records));
    }
}

INSTANTIATE_TEST_SUITE_P(sets, record_sets_read_back, ::testing::ValuesIn(record_set_kinds()),
                         case_name());

struct corpus_file {
    std::string name;
    fs::path path;
    friend std::ostream& operator<<(std::ostream& out, const corpus_file& row)
    {
        return out << row.name;
    }
};

// The data bytes of the image that input loads into; false when it does not load, in which case
// the tool writes no output to read back.
bool loaded_data(const std::string& input, byte_map& data)
{
    memory_image image{};
    std::FILE* stream = stream_holding(input);
    bool loaded =
        stream != nullptr && create_memory_image(image) &&
        load_s3_records(stream, image, *fastest_instruction_set().load) == load_status::ok;
    if (loaded)
        data = data_of(image);
    release_memory_image(image);
    if (stream != nullptr)
        (void)std::fclose(stream);  // only read from
    return loaded;
}

// Every corpus file. Whether one loads is for its test to find out: loading them all here would
// cost every start of this test program a conversion of each.
std::vector<corpus_file> corpus_files()
{
    std::vector<corpus_file> files;
    for (const auto& entry : fs::directory_iterator(S3NORM_CORPUS_DIR)) {
        if (entry.is_regular_file())
            files.push_back({entry.path().stem().string(), entry.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const corpus_file& a, const corpus_file& b) { return a.name < b.name; });
    return files;
}

class corpus_read_back : public peer_read_back,
                         public ::testing::WithParamInterface<corpus_file> {};

// The corpus holds inputs whose rules only the loader knows, so the image that it loads them
// into is what the output must give back.
TEST_P(corpus_read_back, as_the_image_that_the_input_loads_into)
{
    const std::string input = read_file(GetParam().path);
    byte_map data;
    if (loaded_data(input, data)) {
        expect_read_back(input, data);
        return;
    }
    // An input that does not load ends in its message, with nothing written to read back.
    write_file(in(), input);
    tool_run run = run_tool({in(), out()});
    EXPECT_NE(run.standard_output, "Convert successful!\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"in.s19"});
}

INSTANTIATE_TEST_SUITE_P(corpus, corpus_read_back, ::testing::ValuesIn(corpus_files()),
                         case_name());

}  // namespace
