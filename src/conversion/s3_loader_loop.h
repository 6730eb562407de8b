// SPDX-License-Identifier: MIT
// The loader's loop over the pieces of an input and every check of an S3 record, in the order
// that decides which message a faulty line gets. Each instruction set's file compiles its own
// copy around its kernel (hence the unnamed namespace: the AVX2 copy must never stand in for
// the others). The loop stores through store_record(target, ...), declared here for the image
// and beside its type for any other target; a target may refuse a record, which ends the loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/line_reader.h"
#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"
#include "kernels/hex_field_loop.h"
#include "kernels/record_format.h"

// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

// Everything after the type that a piece can hold, decoded at once.
constexpr std::size_t MAX_FIELD_BYTES = (MAX_PIECE_LENGTH - COUNT_POSITION) / DIGITS_PER_BYTE;
static_assert(INPUT_CHUNK_SIZE + SEARCH_SLACK <= TRANSFER_BUFFER_SIZE,
              "the reader's chunk is the image's buffer");

// Stores a record's data into the image; never refused.
template <class Kernel>
inline bool store_record(memory_image& image, std::size_t address, const unsigned char* data,
                         std::size_t count, const Kernel& /*kernel*/)
{
    store_bytes(image, address, data, count);
    return true;
}

// Checks one piece and stores its data in target; ok also for a piece passed over, and for a
// record that target refused, which sets refused.
//
// The count, the address and the data follow one another, so one decode of all the pairs after
// the type tells how far the digits reach; a field is valid when they reach past its end, and a
// field that the piece ends in is not, since its line feed or its end is no digit.
template <class Kernel, class Target>
load_status load_piece(const input_piece& piece, Target& target, const Kernel& kernel,
                       bool& refused)
{
    if (piece.text[0] != 'S')
        return load_status::unknown_format;
    if (piece.length <= TYPE_POSITION || piece.text[TYPE_POSITION] != '3')
        return load_status::ok;

    unsigned char fields[MAX_FIELD_BYTES];
    std::size_t digits = (piece.length - COUNT_POSITION) & ~(DIGITS_PER_BYTE - 1);
    std::size_t valid = decode_field(kernel, piece.text + COUNT_POSITION, digits, fields);

    if (valid < COUNT_BYTES)
        return load_status::unknown_format;
    unsigned char count = fields[0];
    if (count > MAX_RECORD_COUNT)
        return load_status::too_long;

    if (valid < COUNT_BYTES + ADDRESS_BYTES)
        return load_status::unknown_format;
    std::int64_t address = big_endian_address(fields + COUNT_BYTES);

    // Signed and 64 bits wide: a count below the overhead makes this negative, and an address
    // near 0xFFFFFFFF must not wrap into the image.
    std::int64_t data_bytes = std::int64_t{count} - COUNT_OVERHEAD;
    std::int64_t data_end = address + data_bytes;
    if (data_end < 0 || data_end > static_cast<std::int64_t>(IMAGE_SIZE))
        return load_status::out_of_range;
    if (data_bytes < 0)
        return load_status::unknown_format;

    auto data_length = static_cast<std::size_t>(data_bytes);
    if (valid < COUNT_BYTES + ADDRESS_BYTES + data_length)
        return load_status::unknown_format;
    refused = !store_record(target, static_cast<std::size_t>(address),
                            fields + COUNT_BYTES + ADDRESS_BYTES, data_length, kernel);
    return load_status::ok;
}

constexpr std::size_t SCAN_CHARACTERS = 64;    // a kernel's line feed search, a bit each
constexpr std::size_t HEADER_CHARACTERS = 16;  // a kernel's short step: the type, count, address
constexpr std::size_t DATA_CHARACTERS = 32;    // a kernel's long step
constexpr unsigned HEADER_DIGITS = (1U << DATA_POSITION) - (1U << COUNT_POSITION);
constexpr std::size_t MAX_WHOLE_RECORD_BYTES = 2 * DATA_CHARACTERS / DIGITS_PER_BYTE;
static_assert(DATA_POSITION + 2 * DATA_CHARACTERS <= RAW_WINDOW,
              "a record's steps read within its window");
// The search for a line feed gives up on a block that starts a whole piece after the line.
static_assert(MAX_PIECE_LENGTH - 1 + SCAN_CHARACTERS <= RAW_WINDOW + SEARCH_SLACK,
              "the search reads within the window and the slack");

// What load_whole_record did with a line.
enum class whole_line {
    taken,     // its data is stored
    declined,  // it is no such record, and load_piece checks it
    refused,   // target refused the record
};

// Where decode_16 leaves a line's count and address: the pair of raw[2 * i] in byte i.
constexpr std::size_t COUNT_PAIR = COUNT_POSITION / DIGITS_PER_BYTE;
constexpr std::size_t ADDRESS_PAIR = COUNT_PAIR + COUNT_BYTES;
static_assert(MAX_WHOLE_RECORD_BYTES <= MAX_RECORD_DATA_BYTES,
              "every count of a whole record is one that load_piece takes");

// The data lengths, in bytes, that a caller of decode_whole_record takes; most is at most
// MAX_WHOLE_RECORD_BYTES. A caller that takes one length alone gives it as both, so that the
// checks of the count and of the data's digits fold into those of that length.
struct data_lengths {
    std::size_t fewest;
    std::size_t most;
};
constexpr data_lengths ANY_WHOLE_RECORD_DATA{1, MAX_WHOLE_RECORD_BYTES};
// The data of a line of one block, as this tool writes them.
constexpr data_lengths ONE_BLOCK_OF_DATA{RECORD_BLOCK_BYTES, RECORD_BLOCK_BYTES};

// The bytes that decode_whole_record decodes a line into.
struct whole_record_fields {
    unsigned char header[HEADER_CHARACTERS / DIGITS_PER_BYTE];  // the pair of raw[2 * i] in i
    unsigned char data[MAX_WHOLE_RECORD_BYTES];
};

// Where the data of a line that decode_whole_record takes belongs. Kept apart from the fields,
// whose bytes the steps after it are handed by address, so that these two stay in registers.
struct whole_record {
    std::size_t address;
    std::size_t data_length;
};

// Decodes the line at raw, whose first line feed is at line_feed, into fields and record when it
// is one piece and an S3 record with a data length in lengths that passes every check of
// load_piece; false for any other line, which load_piece checks. The one place where a line that
// is taken whole has its form checked. Reads DATA_POSITION + 2 * DATA_CHARACTERS characters from
// raw. A line feed among them is no digit, so it passes only where it stands after the data.
template <class Kernel>
inline bool decode_whole_record(const char* raw, std::size_t line_feed, data_lengths lengths,
                                const Kernel& kernel, whole_record_fields& fields,
                                whole_record& record)
{
    if (line_feed >= MAX_PIECE_LENGTH || raw[0] != 'S' || raw[TYPE_POSITION] != '3')
        return false;
    unsigned header_digits = kernel.decode_16(raw, fields.header);
    // decode_16 writes every byte of header, through intrinsics that the analyser cannot follow.
    unsigned count = fields.header[COUNT_PAIR];  // NOLINT(clang-analyzer-core.*)
    if ((header_digits & HEADER_DIGITS) != HEADER_DIGITS ||
        count < COUNT_OVERHEAD + lengths.fewest || count > COUNT_OVERHEAD + lengths.most)
        return false;
    std::size_t data_length = count - COUNT_OVERHEAD;
    std::uint64_t data_digits = kernel.decode_32(raw + DATA_POSITION, fields.data);
    if (data_length > DATA_CHARACTERS / DIGITS_PER_BYTE) {
        data_digits |=
            std::uint64_t{kernel.decode_32(raw + DATA_POSITION + DATA_CHARACTERS,
                                           fields.data + DATA_CHARACTERS / DIGITS_PER_BYTE)}
            << DATA_CHARACTERS;
    }
    std::uint64_t needed = ~std::uint64_t{0} >> (2 * MAX_WHOLE_RECORD_BYTES - 2 * data_length);
    if ((data_digits & needed) != needed)
        return false;
    record.address = big_endian_address(fields.header + ADDRESS_PAIR);
    record.data_length = data_length;
    return record.address + data_length <= IMAGE_SIZE;
}

// Loads the line at raw, whose first line feed is at line_feed, when decode_whole_record takes it
// with a data length of up to MAX_WHOLE_RECORD_BYTES; declines any other line.
template <class Kernel, class Target>
whole_line load_whole_record(const char* raw, std::size_t line_feed, Target& target,
                             const Kernel& kernel)
{
    whole_record_fields fields;
    whole_record record{};
    if (!decode_whole_record(raw, line_feed, ANY_WHOLE_RECORD_DATA, kernel, fields, record))
        return whole_line::declined;
    return store_record(target, record.address, fields.data, record.data_length, kernel)
               ? whole_line::taken
               : whole_line::refused;
}

// Tells target where the line that load_whole_records hands to load_whole_record next starts,
// for a target that reads more of a line than the loader does; the image and the output in
// order read nothing more.
template <class Target>
inline void start_whole_line(Target& /*target*/, const char* /*raw*/)
{
}

// Loads lines from the reader's position while they pass load_whole_record with a whole window
// after their start (so read_piece would hand each out as it stands), and leaves the reader at
// the first line not taken. False when target refused a record. The line feeds are found
// SCAN_CHARACTERS at a time, so where the next line starts is known before this one is read.
template <class Kernel, class Target>
bool load_whole_records(line_reader& reader, Target& target, const Kernel& kernel)
{
    fill_window(reader);
    const char* chunk = reader.chunk;
    std::size_t begin = reader.begin;
    std::size_t limit = whole_windows_end(reader);
    if (begin >= limit)
        return true;
    std::size_t block = begin;
    std::uint64_t line_feeds = kernel.line_feeds(chunk + block);
    for (;;) {
        while (line_feeds == 0 && block + SCAN_CHARACTERS - begin < MAX_PIECE_LENGTH) {
            block += SCAN_CHARACTERS;
            line_feeds = kernel.line_feeds(chunk + block);
        }
        if (line_feeds == 0)
            break;
        std::size_t line_feed = block + static_cast<std::size_t>(__builtin_ctzll(line_feeds));
        line_feeds &= line_feeds - 1;
        start_whole_line(target, chunk + begin);
        whole_line line = load_whole_record(chunk + begin, line_feed - begin, target, kernel);
        if (line != whole_line::taken) {
            if (line == whole_line::refused)
                return false;
            break;
        }
        begin = line_feed + 1;
        if (begin >= limit)
            break;
    }
    skip_to(reader, begin);
    return true;
}

// Hands take the lines of one block each, as this tool writes them (DATA_RECORD_LENGTH
// characters apart, so that none needs a search for its line feed), from the reader's position,
// refilling it as it goes, while take takes them with a whole window after their start, as
// load_whole_records takes lines; leaves the reader at the first line not taken, and returns what
// take did with it (taken where the input ended first).
template <class Take>
whole_line take_block_lines(line_reader& reader, Take take)
{
    for (;;) {
        fill_window(reader);
        std::size_t begin = reader.begin;
        std::size_t limit = whole_windows_end(reader);
        if (begin >= limit)
            return whole_line::taken;
        whole_line line = whole_line::taken;
        for (; begin < limit; begin += DATA_RECORD_LENGTH) {
            line = take(reader.chunk + begin);
            if (line != whole_line::taken)
                break;
        }
        skip_to(reader, begin);
        if (line != whole_line::taken)
            return line;
    }
}

// Takes, ahead of load_whole_records, the lines that target can use as they stand; the image
// uses none. False when target refused a record.
template <class Kernel>
inline bool copy_finished_lines(line_reader& /*reader*/, memory_image& /*image*/,
                                const Kernel& /*kernel*/)
{
    return true;
}

// Loads the pieces of reader into target up to the end of the input or the first faulty line;
// a record that target refuses ends the loop too, with ok, and sets refused.
template <class Kernel, class Target>
load_status load_pieces(line_reader& reader, Target& target, const Kernel& kernel, bool& refused)
{
    input_piece piece;
    // Lines of other types come in runs too (headers, whole files of S1 or S2 records), which the
    // whole-record path would only scan to decline; it is tried again after an S3 record.
    bool after_s3_record = true;
    refused = false;
    for (;;) {
        if constexpr (Kernel::HAS_WHOLE_RECORD_STEPS) {
            if (after_s3_record && (!copy_finished_lines(reader, target, kernel) ||
                                    !load_whole_records(reader, target, kernel))) {
                refused = true;
                return load_status::ok;
            }
        }
        if (!read_piece(reader, piece, kernel))
            break;
        load_status status = load_piece(piece, target, kernel, refused);
        if (status != load_status::ok || refused)
            return status;
        after_s3_record = piece.length > TYPE_POSITION && piece.text[TYPE_POSITION] == '3';
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
}

// The loop of load_s3_records around Kernel.
template <class Kernel>
load_status load_into_image(line_reader& reader, memory_image& image)
{
    bool refused = false;
    return load_pieces(reader, image, Kernel(), refused);
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
