// SPDX-License-Identifier: MIT
// Fuzz target: s3norm-map against the conversion of the same files joined. The input is cut
// into files at its NUL bytes. Where the map reads every file, its message must be the
// conversion's; where it finds a faulty line, the loader's verdict up to there must be the
// conversion's outcome when that verdict is a failure. Where the conversion succeeds, every
// byte other than 0xFF of every block that it writes lies in an S3 region of the files that the
// joined input holds, and every byte of those regions that the image holds as other than 0xFF
// lies in a block that it writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"
#include "fuzz_support.h"
#include "instruction_sets/instruction_set.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "map/address_ranges.h"
#include "map/file_map.h"

namespace {

constexpr char FILE_SEPARATOR = '\0';
constexpr std::size_t MAX_FILES = 4;
constexpr unsigned char ERASED = 0xFF;

std::vector<std::string> files_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> files(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == FILE_SEPARATOR && files.size() < MAX_FILES)
            files.emplace_back();
        else
            files.back() += static_cast<char>(data[i]);
    }
    return files;
}

// The files as the package's steps join them.
std::string joined(const std::vector<std::string>& files)
{
    std::string all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        all += files[i];
        if (i + 1 < files.size() && !files[i].empty() && files[i].back() != '\n')
            all += '\n';
    }
    return all;
}

std::FILE* stream_over(const std::string& content)
{
    if (content.empty())
        return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<char*>(content.data()), content.size(), "rb");
}

unsigned byte_at(const std::string& line, std::size_t pair)
{
    return hex_table::PAIRS.value[hex_table::kernel::pair_at(line.data() + COUNT_POSITION, pair)];
}

// The address of each block that the output holds, with its bytes.
struct written_block {
    std::uint32_t address;
    unsigned char bytes[RECORD_BLOCK_BYTES];
};

std::vector<written_block> blocks_of(const std::string& output)
{
    std::vector<written_block> blocks;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.rfind(DATA_RECORD_START, 0) != 0)
            continue;
        written_block block{};
        for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
            block.address = block.address << 8 | byte_at(line, COUNT_BYTES + i);
        for (std::size_t i = 0; i < RECORD_BLOCK_BYTES; ++i)
            block.bytes[i] =
                static_cast<unsigned char>(byte_at(line, COUNT_BYTES + ADDRESS_BYTES + i));
        blocks.push_back(block);
    }
    return blocks;
}

bool in_ranges(const address_ranges& ranges, std::uint32_t address)
{
    for (const address_range& range : ranges) {
        if (range.first <= address && address <= range.last)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One buffer for every input, as for every file of a run.
    static std::vector<char> buffer(map_buffer_size());
    std::vector<std::string> files = files_of(data, size);
    std::string all = joined(files);
    conversion expected =
        convert_as_the_tool_does(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());

    joined_verdict verdict;
    std::vector<const address_ranges*> taken_s3;
    std::vector<file_map> maps(files.size());
    bool all_read = true;
    for (std::size_t i = 0; i < files.size() && all_read; ++i) {
        bool past_joined_end = verdict.decided && verdict.status == load_status::ok;
        std::FILE* stream = stream_over(files[i]);
        require(stream != nullptr);
        all_read = read_file_map(stream, buffer.data(), i + 1 < files.size(), maps[i], verdict);
        (void)std::fclose(stream);
        if (!past_joined_end)
            taken_s3.push_back(&maps[i].ranges[static_cast<std::size_t>(record_type::s3)]);
    }
    if (!all_read) {
        if (verdict.decided && verdict.status != load_status::ok)
            require(expected.status == verdict.status);
        return 0;
    }
    require(expected.status == verdict.status);
    if (expected.status != load_status::ok)
        return 0;

    address_ranges regions = union_of(taken_s3);
    std::set<std::uint32_t> written;
    for (const written_block& block : blocks_of(expected.output)) {
        written.insert(block.address);
        for (std::size_t i = 0; i < RECORD_BLOCK_BYTES; ++i) {
            if (block.bytes[i] != ERASED)
                require(in_ranges(regions, static_cast<std::uint32_t>(block.address + i)));
        }
    }

    memory_image& image = fuzz_image();
    std::FILE* stream = stream_over(all);
    require(stream != nullptr);
    require(load_s3_records(stream, image, *fastest_instruction_set().load) == load_status::ok);
    (void)std::fclose(stream);
    for (const address_range& range : regions) {
        for (std::uint64_t address = range.first; address <= range.last; ++address) {
            if (image_byte(image, address) != ERASED) {
                auto block = static_cast<std::uint32_t>(address & ~(RECORD_BLOCK_BYTES - 1));
                require(written.count(block) == 1);
            }
        }
    }
    clear_memory_image(image);
    return 0;
}
