// SPDX-License-Identifier: MIT
// The writer's formatting of data records and its loop over the blocks of an image, compiled
// by each instruction set's file around its kernel (hence the unnamed namespace; see
// s3_loader_loop.h). The in-order conversion formats and writes through the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion/memory_image.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

constexpr std::size_t OUTPUT_CHUNK_SIZE = TRANSFER_BUFFER_SIZE;  // bytes per fwrite
static_assert(RECORD_BLOCK_BYTES == BLOCK_SIZE, "a data record holds one block of the image");

// The two digits of the checksum of a record whose count, address and data bytes add up to sum:
// the low byte of sum's complement.
inline const char* checksum_digits(unsigned sum)
{
    constexpr unsigned LOW_BYTE = 0xFF;
    return hex_table::DIGITS.digits[~sum & LOW_BYTE];
}

// Formats the record of the block at address, holding data, into text, which has room for
// DATA_RECORD_LENGTH.
template <class Kernel>
S3NORM_LOOP_STEP void format_data_record(std::uint32_t address, const unsigned char* data,
                                         const Kernel& kernel, char* text)
{
    std::memcpy(text, DATA_RECORD_START, DATA_RECORD_START_LENGTH);
    char* digits = text + DATA_RECORD_START_LENGTH;
    unsigned sum = DATA_RECORD_COUNT + kernel.encode_record_fields(address, data, digits);
    digits += (ADDRESS_BYTES + BLOCK_SIZE) * DIGITS_PER_BYTE;
    std::memcpy(digits, checksum_digits(sum), DIGITS_PER_BYTE);
    digits[DIGITS_PER_BYTE] = '\n';
}

inline bool write_all(std::FILE* stream, const char* text, std::size_t length)
{
    return std::fwrite(text, 1, length, stream) == length;
}

// Writes the chunk out when fewer than needed bytes are left in it; false when that failed.
inline bool make_room(std::FILE* stream, char* chunk, std::size_t& used, std::size_t needed)
{
    if (used + needed <= OUTPUT_CHUNK_SIZE)
        return true;
    bool written = write_all(stream, chunk, used);
    used = 0;
    return written;
}

// Adds the termination record to the used bytes of chunk and writes them out.
inline bool write_termination(std::FILE* stream, char* chunk, std::size_t used)
{
    if (!make_room(stream, chunk, used, TERMINATION_LENGTH))
        return false;
    std::memcpy(chunk + used, TERMINATION_RECORD, TERMINATION_LENGTH);
    return write_all(stream, chunk, used + TERMINATION_LENGTH);
}

// Formats the records of the blocks that walk comes to into chunk, from its start, until the
// next record would not fit or the blocks run out, which sets finished; returns the bytes used.
// The kernel is made for each chunk and the walk copied, so that the loop, which calls nothing,
// keeps both in registers.
template <class Kernel>
std::size_t format_records(const memory_image& image, block_walk& walk, char* chunk, bool& finished)
{
    const Kernel kernel;
    block_walk at = walk;
    unsigned char block[BLOCK_SIZE];
    std::size_t address;
    std::size_t used = 0;
    finished = false;
    while (used + DATA_RECORD_LENGTH <= OUTPUT_CHUNK_SIZE) {
        if (!next_block(image, at, address, block)) {
            finished = true;
            break;
        }
        format_data_record(static_cast<std::uint32_t>(address), block, kernel, chunk + used);
        used += DATA_RECORD_LENGTH;
    }
    walk = at;
    return used;
}

// The loop of write_s3_blocks around Kernel.
template <class Kernel>
bool write_blocks(std::FILE* stream, const memory_image& image)
{
    char* chunk = transfer_buffer(image);
    block_walk walk;
    start_block_walk(image, walk);
    bool finished = false;
    std::size_t used = format_records<Kernel>(image, walk, chunk, finished);
    while (!finished) {
        if (!write_all(stream, chunk, used))
            return false;
        used = format_records<Kernel>(image, walk, chunk, finished);
    }
    return write_termination(stream, chunk, used);
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
