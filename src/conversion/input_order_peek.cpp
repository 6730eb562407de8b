// SPDX-License-Identifier: MIT
// Reading the addresses of the records at both ends of an input.
#include "conversion/input_order_peek.h"

#include <cstdint>
#include <cstring>

#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"

namespace {

constexpr char S3_START[] = "S3";
constexpr std::size_t S3_START_LENGTH = sizeof S3_START - 1;
constexpr std::size_t ADDRESS_POSITION = COUNT_POSITION + COUNT_BYTES * DIGITS_PER_BYTE;
constexpr std::size_t ADDRESS_DIGITS = ADDRESS_BYTES * DIGITS_PER_BYTE;

// The address of the S3 record whose line starts at line, which end ends; false where the line
// is too short, is no S3 record or has a non-digit in its address.
bool s3_address(const char* line, const char* end, std::uint32_t& address)
{
    if (end - line < static_cast<std::ptrdiff_t>(ADDRESS_POSITION + ADDRESS_DIGITS) ||
        std::memcmp(line, S3_START, S3_START_LENGTH) != 0)
        return false;
    // The loader's own decoding, so that a record it refuses is not counted.
    unsigned char bytes[ADDRESS_BYTES];
    if (hex_table::kernel().decode(line + ADDRESS_POSITION, ADDRESS_DIGITS, bytes) < ADDRESS_BYTES)
        return false;
    address = big_endian_address(bytes);
    return true;
}

// The start of the line after the one that at lies in, or end.
const char* next_line(const char* at, const char* end)
{
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    return feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
}

// Reads up to size bytes from offset on; the number read, 0 where the seek failed.
std::size_t read_at(std::FILE* input, long offset, char* bytes, std::size_t size)
{
    return std::fseek(input, offset, SEEK_SET) == 0 ? std::fread(bytes, 1, size, input) : 0;
}

}  // namespace

bool count_records_below_start_at_end(std::FILE* input, std::size_t& below)
{
    char head[PEEK_HEAD_BYTES];
    char tail[PEEK_TAIL_BYTES];
    std::size_t head_size = read_at(input, 0, head, sizeof head);
    const char* head_end = head + head_size;
    std::uint32_t first = 0;
    bool found = false;
    for (const char* line = head; !found && line < head_end; line = next_line(line, head_end))
        found = s3_address(line, head_end, first);
    long size = found && std::fseek(input, 0, SEEK_END) == 0 ? std::ftell(input) : -1;
    long tail_offset =
        size > static_cast<long>(sizeof tail) ? size - static_cast<long>(sizeof tail) : 0;
    std::size_t tail_size = size > 0 ? read_at(input, tail_offset, tail, sizeof tail) : 0;
    below = 0;
    if (tail_size > 0) {
        const char* tail_end = tail + tail_size;
        // The window may start inside a line, which is not read.
        const char* line = tail_offset == 0 ? tail : next_line(tail, tail_end);
        for (; line < tail_end; line = next_line(line, tail_end)) {
            std::uint32_t address;
            if (s3_address(line, tail_end, address) && address < first)
                ++below;
        }
    }
    std::clearerr(input);
    return std::fseek(input, 0, SEEK_SET) == 0;
}
