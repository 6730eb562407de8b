// SPDX-License-Identifier: MIT
// Finding, rewriting and inserting the records already written, through the scalar kernel: the
// records are read back from the output, so a faster kernel would gain nothing here.
#include "conversion/late_record_patch.h"

#include <cstdint>
#include <cstring>

#include "conversion/block_writer_loop.h"
#include "conversion/in_order_conversion.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"

namespace {

// Moves the stream to the output record written index-th, or to where a new one goes; false when
// that failed.
bool seek_record(std::FILE* stream, std::size_t index)
{
    return std::fseek(stream, static_cast<long>(index * DATA_RECORD_LENGTH), SEEK_SET) == 0;
}

// Reads the address and the block of the output record written index-th; false when that failed
// or found no record.
bool read_written_record(std::FILE* stream, std::size_t index, std::size_t& address,
                         unsigned char* block)
{
    const hex_table::kernel kernel;
    char text[DATA_RECORD_LENGTH];
    unsigned char address_bytes[ADDRESS_BYTES];
    const char* digits = text + DATA_RECORD_START_LENGTH;
    if (!seek_record(stream, index) ||
        std::fread(text, 1, DATA_RECORD_LENGTH, stream) != DATA_RECORD_LENGTH ||
        kernel.decode(digits, ADDRESS_BYTES * DIGITS_PER_BYTE, address_bytes) != ADDRESS_BYTES ||
        kernel.decode(digits + ADDRESS_BYTES * DIGITS_PER_BYTE, BLOCK_SIZE * DIGITS_PER_BYTE,
                      block) != BLOCK_SIZE)
        return false;
    address = big_endian_address(address_bytes);
    return true;
}

// Finds the first of the records written, from index low on, whose address is not below
// address, leaving low there, and reads it into block when it is the record of that address,
// which sets found. False when a read failed.
//
// The blocks come in rising order, often close together, so the search steps out from low in
// growing strides before it halves the range that they found.
bool find_written_record(std::FILE* stream, std::size_t records, std::size_t address,
                         std::size_t& low, unsigned char* block, bool& found)
{
    std::size_t high = records;
    std::size_t at = 0;
    for (std::size_t stride = 1; low + stride < high; stride *= 2) {
        std::size_t probe = low + stride - 1;
        if (!read_written_record(stream, probe, at, block))
            return false;
        if (at >= address) {
            high = probe + 1;
            break;
        }
        low = probe + 1;
    }
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (!read_written_record(stream, middle, at, block))
            return false;
        if (at < address)
            low = middle + 1;
        else
            high = middle;
    }
    found = false;
    if (low == records)
        return true;
    if (!read_written_record(stream, low, at, block))
        return false;
    found = at == address;
    return true;
}

// Reads count output records from index from on and writes them index shift further on; false
// when a read or a write failed. Moves the last ones first, so that none is written over before
// it has been read.
bool move_written_records(std::FILE* stream, std::size_t from, std::size_t count, std::size_t shift,
                          char* buffer)
{
    constexpr std::size_t RECORDS_PER_MOVE = TRANSFER_BUFFER_SIZE / DATA_RECORD_LENGTH;
    for (std::size_t end = from + count; end > from;) {
        std::size_t moved = end - from < RECORDS_PER_MOVE ? end - from : RECORDS_PER_MOVE;
        std::size_t bytes = moved * DATA_RECORD_LENGTH;
        end -= moved;
        if (!seek_record(stream, end) || std::fread(buffer, 1, bytes, stream) != bytes ||
            !seek_record(stream, end + shift) || std::fwrite(buffer, 1, bytes, stream) != bytes)
            return false;
    }
    return true;
}

// Writes the record text over the output record written index-th, or where a new one goes;
// false when that failed.
bool write_record_at(std::FILE* stream, std::size_t index, const char* text)
{
    return seek_record(stream, index) &&
           std::fwrite(text, 1, DATA_RECORD_LENGTH, stream) == DATA_RECORD_LENGTH;
}

// The most blocks that the late records can touch.
constexpr std::size_t MAX_LATE_BLOCKS = MAX_LATE_RECORDS * (MAX_RECORD_DATA_BYTES / BLOCK_SIZE + 2);
static_assert(MAX_LATE_BLOCKS * (DATA_RECORD_LENGTH + sizeof(std::size_t)) <= TRANSFER_BUFFER_SIZE,
              "the records to add and their places fit the writer's buffer");

}  // namespace

// The records to add are formatted into the writer's buffer, and the records moved go through
// the reader's.
bool patch_written_records(std::FILE* stream, std::size_t records, const memory_image& image)
{
    const hex_table::kernel kernel;
    char* added = second_transfer_buffer(image);
    char* added_places = added + MAX_LATE_BLOCKS * DATA_RECORD_LENGTH;
    std::size_t added_count = 0;
    block_walk walk;
    start_block_walk(image, walk);
    std::size_t low = 0;
    std::size_t address;
    while (peek_logged_block(image, walk, address)) {
        unsigned char block[BLOCK_SIZE];
        bool found = false;
        if (!find_written_record(stream, records, address, low, block, found))
            return false;
        if (!found)
            std::memset(block, ERASED_BYTE, BLOCK_SIZE);
        apply_logged_block(image, walk, block);
        bool erased = block_is_erased(block);
        if (!found && erased)
            continue;
        if (erased)
            return false;
        if (found) {
            char text[DATA_RECORD_LENGTH];
            format_data_record(static_cast<std::uint32_t>(address), block, kernel, text);
            if (!write_record_at(stream, low, text))
                return false;
            ++low;
            continue;
        }
        format_data_record(static_cast<std::uint32_t>(address), block, kernel,
                           added + added_count * DATA_RECORD_LENGTH);
        std::memcpy(added_places + added_count * sizeof low, &low, sizeof low);
        ++added_count;
    }
    // From the last record added back, the records from its place on move past all that are
    // added up to it, and it goes in just before them.
    std::size_t moved_end = records;
    for (std::size_t i = added_count; i > 0; --i) {
        std::size_t place;
        std::memcpy(&place, added_places + (i - 1) * sizeof place, sizeof place);
        if (!move_written_records(stream, place, moved_end - place, i, transfer_buffer(image)) ||
            !write_record_at(stream, place + i - 1, added + (i - 1) * DATA_RECORD_LENGTH))
            return false;
        moved_end = place;
    }
    return std::fseek(stream, 0, SEEK_END) == 0;
}
