// SPDX-License-Identifier: MIT
// The in-order conversion's loop: the loader's loop (s3_loader_loop.h) with a target that
// writes each block's record as soon as no later record can change it, and keeps the records
// after the first one out of order for patching at the end (late_record_patch.cpp).
// Compiled by each instruction set's file around its kernel, hence the unnamed namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion/block_writer_loop.h"
#include "conversion/in_order_conversion.h"
#include "conversion/late_record_patch.h"
#include "conversion/line_reader.h"
#include "conversion/memory_image.h"
#include "conversion/s3_loader_loop.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

static_assert(MAX_LATE_RECORDS <= LOG_CAPACITY && MAX_FIELD_BYTES <= LOG_DATA_BYTES,
              "the log holds every late record");

// Where a conversion in order has got to. Declared here, beside its store_record, so that the
// loader's loop finds that by the type of its target.
struct in_order_output {
    std::FILE* stream;  // a binary stream open for reading too, positioned at its start
    char* chunk;        // TRANSFER_BUFFER_SIZE bytes for output records not yet written
    std::size_t used;   // bytes of chunk in use
    std::size_t end;  // where the data stored so far ends; a record starting below is out of order
    std::size_t pending_address;  // the block that the last record ended inside, if has_pending
    bool has_pending;
    unsigned char pending[BLOCK_SIZE];  // that block as far as it is known, erased elsewhere
    std::size_t records;                // data records written to stream
    std::size_t late_records;  // records stored in image from the first one out of order on
    memory_image* image;
};

// Formats the record of the block at address unless it holds only ERASED_BYTE, writing the
// chunk out first when it is full; false when that write failed.
template <class Kernel>
inline bool write_block_in_order(in_order_output& output, std::size_t address,
                                 const unsigned char* block, const Kernel& kernel)
{
    if (block_is_erased(block))
        return true;
    if (!make_room(output.stream, output.chunk, output.used, DATA_RECORD_LENGTH))
        return false;
    format_data_record(static_cast<std::uint32_t>(address), block, kernel,
                       output.chunk + output.used);
    output.used += DATA_RECORD_LENGTH;
    ++output.records;
    return true;
}

// Writes the block that waits in output.pending, if any; false when that failed.
template <class Kernel>
inline bool flush_pending(in_order_output& output, const Kernel& kernel)
{
    if (!output.has_pending)
        return true;
    output.has_pending = false;
    return write_block_in_order(output, output.pending_address, output.pending, kernel);
}

// Stores the data of a record in order from address on, where output.end allows it: the blocks
// that it completes are written at once, and the one that it ends inside waits in
// output.pending for the next record. False when a write failed.
template <class Kernel>
S3NORM_RARE_STEP bool store_record_in_pieces(in_order_output& output, std::size_t address,
                                             const unsigned char* data, std::size_t count,
                                             const Kernel& kernel)
{
    std::size_t block = address - address % BLOCK_SIZE;
    if (block != output.pending_address && !flush_pending(output, kernel))
        return false;
    for (; count > 0; block += BLOCK_SIZE) {
        if (!output.has_pending) {
            std::memset(output.pending, ERASED_BYTE, BLOCK_SIZE);
            output.pending_address = block;
            output.has_pending = true;
        }
        std::size_t offset = address - block;
        std::size_t taken = count < BLOCK_SIZE - offset ? count : BLOCK_SIZE - offset;
        std::memcpy(output.pending + offset, data, taken);
        if (offset + taken == BLOCK_SIZE && !flush_pending(output, kernel))
            return false;
        address += taken;
        data += taken;
        count -= taken;
    }
    return true;
}

// Stores a record that starts below the end of the data before it, and every record after it,
// in output.image. The output records written until then are final but for those that these
// records touch, which are patched at the end. False once they are too many, and when a write
// failed.
template <class Kernel>
S3NORM_RARE_STEP bool store_out_of_order(in_order_output& output, std::size_t address,
                                         const unsigned char* data, std::size_t count,
                                         const Kernel& kernel)
{
    if (output.late_records == 0) {
        if (!flush_pending(output, kernel) || !write_all(output.stream, output.chunk, output.used))
            return false;
        output.used = 0;
        output.end = SIZE_MAX;  // so that every record after comes here
    }
    return ++output.late_records <= MAX_LATE_RECORDS &&
           log_bytes_however_dense(*output.image, address, data, count);
}

// Stores a record of an input in order (see store_record_in_pieces and store_out_of_order). False
// when a record cannot be taken, and when a write failed.
template <class Kernel>
S3NORM_LOOP_STEP bool store_record(in_order_output& output, std::size_t address,
                                   const unsigned char* data, std::size_t count,
                                   const Kernel& kernel)
{
    if (count == 0)
        return true;
    if (address < output.end)
        return store_out_of_order(output, address, data, count, kernel);
    output.end = address + count;
    // Most records are whole blocks, each final at once.
    if (output.has_pending || (address | count) % BLOCK_SIZE != 0)
        return store_record_in_pieces(output, address, data, count, kernel);
    for (std::size_t i = 0; i < count; i += BLOCK_SIZE) {
        if (!write_block_in_order(output, address + i, data + i, kernel))
            return false;
    }
    return true;
}

// Where a data record line holds its checksum's digits.
constexpr std::size_t CHECKSUM_POSITION = DATA_RECORD_LENGTH - 1 - DIGITS_PER_BYTE;

// Copies the line at raw to the output when it is, character for character, the record that
// store_record would write for it: a record that decode_whole_record takes, which has every check
// of its form, of one aligned block past the data so far, with the right checksum in capital
// digits and a lone line feed after it, as each line of this tool's own output is. Any other line
// is declined, for the loader's usual steps. Reads within the window of the line at raw, as
// load_whole_record does.
template <class Kernel>
S3NORM_LOOP_STEP whole_line copy_finished_line(in_order_output& output, const char* raw,
                                               const Kernel& kernel)
{
    if (raw[DATA_RECORD_LENGTH - 1] != LINE_FEED || output.has_pending)
        return whole_line::declined;
    whole_record_fields fields;
    whole_record record{};
    // A line feed before that one is no digit, so it fails here or at the checksum.
    if (!decode_whole_record(raw, DATA_RECORD_LENGTH - 1, ONE_BLOCK_OF_DATA, kernel, fields,
                             record) ||
        record.address % BLOCK_SIZE != 0 || record.address < output.end)
        return whole_line::declined;
    unsigned sum = DATA_RECORD_COUNT +
                   hex_table::kernel::record_sum(fields.header + ADDRESS_PAIR, fields.data);
    if (std::memcmp(raw + CHECKSUM_POSITION, checksum_digits(sum), DIGITS_PER_BYTE) != 0)
        return whole_line::declined;
    output.end = record.address + BLOCK_SIZE;
    if (block_is_erased(fields.data))
        return whole_line::taken;
    if (!make_room(output.stream, output.chunk, output.used, DATA_RECORD_LENGTH))
        return whole_line::refused;
    std::memcpy(output.chunk + output.used, raw, DATA_RECORD_LENGTH);
    output.used += DATA_RECORD_LENGTH;
    ++output.records;
    return whole_line::taken;
}

// Copies lines while copy_finished_line takes them (see take_block_lines): a file that this
// tool wrote, converted again, is copied through whole. False when a write failed.
template <class Kernel>
bool copy_finished_lines(line_reader& reader, in_order_output& output, const Kernel& kernel)
{
    return take_block_lines(reader, [&output, &kernel](const char* raw) {
               return copy_finished_line(output, raw, kernel);
           }) != whole_line::refused;
}

// The in-order conversion's loop around Kernel (its in_order_entry): loads the pieces of reader
// straight into output, formatting in the image's second buffer, and ends the output.
template <class Kernel>
in_order_result convert_pieces_in_order(line_reader& reader, std::FILE* stream, memory_image& image)
{
    const Kernel kernel;
    in_order_output output{stream, second_transfer_buffer(image), 0, 0, 0, false, {}, 0, 0, &image};
    bool refused = false;
    load_status status = load_pieces(reader, output, kernel, refused);
    if (status == load_status::ok && !refused) {
        bool written = output.late_records != 0
                           ? patch_written_records(stream, output.records, image)
                           : flush_pending(output, kernel);
        refused = !written || !write_termination(stream, output.chunk, output.used);
    }
    if (refused)
        clear_memory_image(image);
    return {status, refused};
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
