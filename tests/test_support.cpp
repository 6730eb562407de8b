// SPDX-License-Identifier: MIT
// Test helpers that every platform shares.
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

// Builds on temporary_stream, whose binary mode keeps the bytes exactly as given. A short write
// closes the stream before nullptr is returned, so nothing leaks; otherwise the caller must close
// it.
std::FILE* stream_holding(const std::string& content)
{
    std::FILE* stream = temporary_stream();
    if (stream == nullptr)
        return nullptr;
    if (std::fwrite(content.data(), 1, content.size(), stream) != content.size()) {
        (void)std::fclose(stream);
        return nullptr;
    }
    // C requires a reposition or flush between writing and reading the same stream; this one also
    // puts the first read at the start.
    std::rewind(stream);
    return stream;
}

std::string content_of(std::FILE* stream)
{
    // Flushing first brings out write errors that buffering would hide. The failure is not fatal:
    // what can be read is still returned.
    if (std::fflush(stream) != 0)
        ADD_FAILURE() << "the stream could not be flushed, so its content is incomplete";
    // The caller's position is lost: the stream is left at its end.
    std::rewind(stream);
    std::string content;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        content.append(buffer, got);
    return content;
}

std::string read_file(const std::filesystem::path& path)
{
    // One bulk copy of the buffer: a character iterator is slow on outputs that span the image.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // An empty file sets the fail bit of content, which does no harm, as str() still gives "". A
    // file that cannot be opened gives "" too.
    content << file.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary);
    file << content;
}

std::string s3_record(std::uint32_t address, const std::vector<unsigned char>& data)
{
    // The count covers the four address bytes, the data and the checksum, so data may hold at most
    // 250 bytes before it overflows its byte.
    std::vector<unsigned char> bytes{
        static_cast<unsigned char>(data.size() + 5), static_cast<unsigned char>(address >> 24),
        static_cast<unsigned char>(address >> 16), static_cast<unsigned char>(address >> 8),
        static_cast<unsigned char>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char byte : bytes)
        sum += byte;
    // The checksum is the inverted low byte of the sum: no data at address 0 sums to 05, giving
    // S30500000000FA.
    bytes.push_back(static_cast<unsigned char>(~sum));
    // By table rather than snprintf: the tests format hundreds of thousands of records, which
    // under an emulator would otherwise take longer than the conversions they test.
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string line = "S3";
    line.reserve(line.size() + 2 * bytes.size());
    for (unsigned char byte : bytes) {
        line += DIGITS[byte >> 4];
        line += DIGITS[byte & 0xF];
    }
    return line;
}

std::string full_image_input()
{
    constexpr std::size_t DATA_BYTES = 32;
    constexpr unsigned COUNT = DATA_BYTES + 5;
    const std::string zero_data(2 * DATA_BYTES, '0');
    std::string input;
    // Each line takes 79 characters and 80 are reserved, so the string never reallocates while
    // growing.
    input.reserve(IMAGE_SIZE / DATA_BYTES * (zero_data.size() + 16));
    char line[96];
    for (std::size_t address = 0; address < IMAGE_SIZE; address += DATA_BYTES) {
        // Zero data adds nothing, so count and address suffice: at 0x120, 0x25 + 0x01 + 0x20 =
        // 0x46, and the checksum is B9.
        unsigned sum = COUNT;
        for (int shift = 24; shift >= 0; shift -= 8)
            sum += static_cast<unsigned>(address >> shift) & 0xFF;
        (void)std::snprintf(line, sizeof line, "S3%02X%08X%s%02X\n", COUNT,  // always fits
                            static_cast<unsigned>(address), zero_data.c_str(), ~sum & 0xFF);
        input += line;
    }
    return input;
}

std::uintmax_t largest_file_size(const std::filesystem::path& directory,
                                 const std::vector<std::string>& skipped)
{
    std::uintmax_t largest = 0;
    std::error_code ignored;
    // A directory that cannot be opened yields no entries, hence 0.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        std::string name = entry.path().filename().u8string();
        if (std::find(skipped.begin(), skipped.end(), name) == skipped.end())
            largest = std::max(largest, entry.file_size(ignored));
    }
    return largest;
}

void expect_one_message(const tool_run& run, const std::string& message)
{
    EXPECT_EQ(run.standard_output, message + LINE_END);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
}

void scratch_directory_test::TearDown()
{
    // The error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::vector<std::string> entries_of(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().u8string());
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
