// SPDX-License-Identifier: MIT
// A data record's fields decoded in the kernel's steps and checked in the loader's order.
#include "map/data_records.h"

#include "conversion/s3_loader_loop.h"
#include "kernels/record_format.h"
#include "map/record_sums.h"

using record_sums::byte_sum;
using record_sums::checksum_of;

// Leaves record untouched on a fault, since its fields are filled only after every check has
// passed.
const char* read_data_record(const input_piece& piece, unsigned address_bytes,
                             const map_kernel& kernel, data_record& record)
{
    unsigned char fields[MAX_FIELD_BYTES] = {};  // only the valid ones are read
    // Rounded down to whole pairs, so a lone last character is dropped: a 47-character line gives
    // 45, then 44 digits for 22 bytes.
    std::size_t digits = piece.length > COUNT_POSITION
                             ? (piece.length - COUNT_POSITION) & ~(DIGITS_PER_BYTE - 1)
                             : 0;
    std::size_t valid = decode_field(kernel, piece.text + COUNT_POSITION, digits, fields);
    if (valid < COUNT_BYTES)
        return "its count is not two capital hex digits";
    unsigned count = fields[0];
    if (count > MAX_RECORD_COUNT)
        return "its count is above 0x28, the most that s3norm reads (S-record too long!)";
    if (valid < COUNT_BYTES + address_bytes)
        return "its address is not capital hex digits";
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length.
    if (count < address_bytes + CHECKSUM_BYTES)
        return "its count is smaller than its address and checksum";
    std::size_t length = count - address_bytes - CHECKSUM_BYTES;
    if (valid < COUNT_BYTES + address_bytes + length)
        return "its data is not capital hex digits, or the line ends inside it";
    std::uint32_t address = 0;
    unsigned sum = count;
    for (unsigned i = 0; i < address_bytes; ++i) {
        address = address << BITS_PER_BYTE | fields[COUNT_BYTES + i];
        sum += fields[COUNT_BYTES + i];
    }
    // Summed in 64 bits so that a four-byte address cannot wrap. With two address bytes, 0xFFF0
    // and 16 bytes reach 0x10000 exactly and pass; 17 bytes do not.
    if (std::uint64_t{address} + length > std::uint64_t{1} << (BITS_PER_BYTE * address_bytes))
        return "its data runs past the end of its address field's range";
    sum += byte_sum(fields + COUNT_BYTES + address_bytes, length);
    record.address = address;
    record.length = length;
    // The count leaves itself out, so the checksum is at index count: fields[21] for 0x15. Missing
    // digits are no fault here; the caller compares the two checksums.
    record.given_checksum = valid > count ? fields[count] : hex_table::NOT_A_PAIR;
    record.expected_checksum = checksum_of(sum);
    return nullptr;
}
