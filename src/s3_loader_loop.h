// SPDX-License-Identifier: MIT
// The loader's and the writer's per-line loops, written once and compiled into the file of each
// hex codec, so that the codec's steps inline into them with their constants set up once.
// Private to each file that includes it (hence the unnamed namespace): the AVX2 file compiles
// its copy for AVX2, which must never stand in for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hex_kernel_scalar.h"
#include "in_order_conversion.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

// The copy of each including file is the point here, so the unnamed namespace and the constants
// in it stay in this header.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

namespace loops {

// A step that the loops take for every record, which the compiler might otherwise leave as a
// call where a loop takes it more than once, and a step that they take rarely, which would only
// crowd the loop's registers there.
#if defined(__GNUC__)
#define LOOP_STEP __attribute__((always_inline)) inline
#define RARE_STEP __attribute__((noinline))
#else
#define LOOP_STEP inline
#define RARE_STEP
#endif

constexpr unsigned MAX_RECORD_COUNT = 0x28;
constexpr std::size_t COUNT_BYTES = 1;
constexpr std::size_t ADDRESS_BYTES = 4;
constexpr std::size_t CHECKSUM_BYTES = 1;
constexpr unsigned COUNT_OVERHEAD = ADDRESS_BYTES + CHECKSUM_BYTES;
constexpr std::size_t DIGITS_PER_BYTE = 2;

constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
// Everything after the type that a piece can hold, decoded at once.
constexpr std::size_t MAX_FIELD_BYTES = (MAX_PIECE_LENGTH - COUNT_POSITION) / DIGITS_PER_BYTE;
static_assert(INPUT_CHUNK_SIZE + SEARCH_SLACK <= TRANSFER_BUFFER_SIZE,
              "the reader's chunk is the image's buffer");

// The address of ADDRESS_BYTES bytes at bytes, high byte first.
inline std::uint32_t big_endian_address(const unsigned char* bytes)
{
    std::uint32_t address;
    static_assert(sizeof address == ADDRESS_BYTES, "an address is one word");
    std::memcpy(&address, bytes, sizeof address);
    return hex_scalar::big_endian_order(address);
}

// Stores a record's data into the image; never refused.
template <class Kernel>
inline bool store_record(memory_image& image, std::size_t address, const unsigned char* data,
                         std::size_t count, const Kernel& /*kernel*/)
{
    store_bytes(image, address, data, count);
    return true;
}

template <class Kernel>
LOOP_STEP bool store_record(in_order_output& output, std::size_t address, const unsigned char* data,
                            std::size_t count, const Kernel& kernel);

// Checks one piece, in the order that decides which error a faulty line reports, and stores its
// data in target (an image or an in_order_output); ok also for a piece passed over.
//
// The count, the address and the data follow one another, so one decode of all the pairs after
// the type tells how far the digits reach; a field is valid when they reach past its end, and a
// field that the piece ends in is not, since its line feed or its end is no digit.
template <class Kernel, class Target>
load_status load_piece(const input_piece& piece, Target& target, const Kernel& kernel)
{
    if (piece.text[0] != 'S')
        return load_status::unknown_format;
    if (piece.length <= TYPE_POSITION || piece.text[TYPE_POSITION] != '3')
        return load_status::ok;

    unsigned char fields[MAX_FIELD_BYTES];
    std::size_t digits = (piece.length - COUNT_POSITION) & ~(DIGITS_PER_BYTE - 1);
    std::size_t valid = kernel.decode(piece.text + COUNT_POSITION, digits, fields);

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
    if (!store_record(target, static_cast<std::size_t>(address),
                      fields + COUNT_BYTES + ADDRESS_BYTES, data_length, kernel))
        return load_status::needs_image;
    return load_status::ok;
}

constexpr std::size_t SCAN_CHARACTERS = 64;    // a kernel's line feed search, a bit each
constexpr std::size_t HEADER_CHARACTERS = 16;  // a kernel's short step: the type, count, address
constexpr std::size_t DATA_CHARACTERS = 32;    // a kernel's long step
constexpr std::size_t DATA_POSITION =
    COUNT_POSITION + (COUNT_BYTES + ADDRESS_BYTES) * DIGITS_PER_BYTE;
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
    refused,   // target refused the record: the load ends with needs_image
};

// Loads the line at raw whose first line feed stands at line_feed, when it is an S3 record of
// at most MAX_WHOLE_RECORD_BYTES data bytes that passes every check and is one piece, and
// declines any other line. Reads up to DATA_POSITION + 2 * DATA_CHARACTERS characters from raw,
// which must all be there.
//
// Only the characters up to the end of the data must be digits; the line feed, which is none,
// can stand among them only in a line that fails.
template <class Kernel, class Target>
whole_line load_whole_record(const char* raw, std::size_t line_feed, Target& target,
                             const Kernel& kernel)
{
    if (line_feed >= MAX_PIECE_LENGTH || raw[0] != 'S' || raw[TYPE_POSITION] != '3')
        return whole_line::declined;
    unsigned char header[HEADER_CHARACTERS / DIGITS_PER_BYTE];  // the pair of raw[2 * i] in i
    unsigned header_digits = kernel.decode_16(raw, header);
    unsigned count = header[COUNT_POSITION / DIGITS_PER_BYTE];
    if ((header_digits & HEADER_DIGITS) != HEADER_DIGITS || count > MAX_RECORD_COUNT ||
        count <= COUNT_OVERHEAD)
        return whole_line::declined;
    std::size_t data_length = count - COUNT_OVERHEAD;
    if (data_length > MAX_WHOLE_RECORD_BYTES)
        return whole_line::declined;
    unsigned char data[MAX_WHOLE_RECORD_BYTES];
    std::uint64_t data_digits = kernel.decode_32(raw + DATA_POSITION, data);
    if (data_length > DATA_CHARACTERS / DIGITS_PER_BYTE) {
        data_digits |= std::uint64_t{kernel.decode_32(raw + DATA_POSITION + DATA_CHARACTERS,
                                                      data + DATA_CHARACTERS / DIGITS_PER_BYTE)}
                       << DATA_CHARACTERS;
    }
    std::uint64_t needed = ~std::uint64_t{0} >> (2 * MAX_WHOLE_RECORD_BYTES - 2 * data_length);
    if ((data_digits & needed) != needed)
        return whole_line::declined;
    std::size_t address = big_endian_address(header + COUNT_POSITION / DIGITS_PER_BYTE + 1);
    if (address + data_length > IMAGE_SIZE)
        return whole_line::declined;
    return store_record(target, address, data, data_length, kernel) ? whole_line::taken
                                                                    : whole_line::refused;
}

// Loads the lines from the reader's position on for as long as they pass load_whole_record and
// the chunk holds a whole window after their start, so that read_piece would hand each out as
// it stands; leaves the reader at the first line that it does not take. False when target refused
// a record.
//
// The line feeds are found a block of SCAN_CHARACTERS at a time and handed out bit by bit, so
// that where the next line starts is known at once rather than after the line before is read.
template <class Kernel, class Target>
bool load_whole_records(piece_reader& reader, Target& target, const Kernel& kernel)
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

template <class Kernel, class Target>
load_status load_pieces(piece_reader& reader, Target& target, const Kernel& kernel)
{
    input_piece piece;
    // Lines of other types come in runs too (headers, whole files of S1 or S2 records), which the
    // whole-record path would only scan to decline; it is tried again after an S3 record.
    bool after_s3_record = true;
    for (;;) {
        if constexpr (Kernel::SCANS_LINES) {
            if (after_s3_record && !load_whole_records(reader, target, kernel))
                return load_status::needs_image;
        }
        if (!read_piece(reader, piece))
            break;
        load_status status = load_piece(piece, target, kernel);
        if (status != load_status::ok)
            return status;
        after_s3_record = piece.length > TYPE_POSITION && piece.text[TYPE_POSITION] == '3';
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
}

template <class Kernel>
load_status load_into_image(piece_reader& reader, memory_image& image)
{
    return load_pieces(reader, image, Kernel());
}

constexpr char TERMINATION_RECORD[] = "S7050000008C6E\n";
constexpr std::size_t TERMINATION_LENGTH = sizeof TERMINATION_RECORD - 1;
constexpr char DATA_RECORD_START[] = "S315";
constexpr unsigned DATA_RECORD_COUNT = 0x15;  // address, BLOCK_SIZE data bytes and checksum
constexpr std::size_t DATA_RECORD_START_LENGTH = sizeof DATA_RECORD_START - 1;
constexpr std::size_t DATA_RECORD_LENGTH =
    DATA_RECORD_START_LENGTH + (ADDRESS_BYTES + BLOCK_SIZE + CHECKSUM_BYTES) * DIGITS_PER_BYTE + 1;
constexpr std::size_t OUTPUT_CHUNK_SIZE = TRANSFER_BUFFER_SIZE;  // bytes per fwrite

// Formats the record of the block at address, holding data, into text, which has room for
// DATA_RECORD_LENGTH.
template <class Kernel>
LOOP_STEP void format_data_record(std::uint32_t address, const unsigned char* data,
                                  const Kernel& kernel, char* text)
{
    static_assert(hex_scalar::ADDRESS_BYTES == ADDRESS_BYTES &&
                      hex_scalar::RECORD_BLOCK_BYTES == BLOCK_SIZE,
                  "the kernels spell a record's address and block");
    std::memcpy(text, DATA_RECORD_START, DATA_RECORD_START_LENGTH);
    char* digits = text + DATA_RECORD_START_LENGTH;
    unsigned sum = DATA_RECORD_COUNT + kernel.encode_record_fields(address, data, digits);
    digits += (ADDRESS_BYTES + BLOCK_SIZE) * DIGITS_PER_BYTE;
    std::memcpy(digits, hex_scalar::DIGITS.digits[~sum & 0xFF], DIGITS_PER_BYTE);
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

// Formats the record of the block at address unless it holds only ERASED_BYTE, writing the
// chunk out first when it is full; false when that write failed.
template <class Kernel>
inline bool write_block_in_order(in_order_output& output, std::size_t address,
                                 const unsigned char* block, const Kernel& kernel)
{
    std::uint64_t first;
    std::uint64_t second;
    static_assert(BLOCK_SIZE == sizeof first + sizeof second, "a block is tested as two words");
    std::memcpy(&first, block, sizeof first);
    std::memcpy(&second, block + sizeof first, sizeof second);
    if ((first & second) == ~std::uint64_t{0})
        return true;
    if (!make_room(output.stream, output.chunk, output.used, DATA_RECORD_LENGTH))
        return false;
    format_data_record(static_cast<std::uint32_t>(address), block, kernel,
                       output.chunk + output.used);
    output.used += DATA_RECORD_LENGTH;
    ++output.records;
    return true;
}

// Stores the data of a record in order from address on, where output.end allows it: the blocks
// that it completes are written at once, and the one that it ends inside waits in
// output.pending for the next record. False when a write failed.
template <class Kernel>
RARE_STEP bool store_record_in_pieces(in_order_output& output, std::size_t address,
                                      const unsigned char* data, std::size_t count,
                                      const Kernel& kernel)
{
    std::size_t block = address - address % BLOCK_SIZE;
    if (output.has_pending && block != output.pending_address) {
        output.has_pending = false;
        if (!write_block_in_order(output, output.pending_address, output.pending, kernel))
            return false;
    }
    for (; count > 0; block += BLOCK_SIZE) {
        if (!output.has_pending) {
            std::memset(output.pending, ERASED_BYTE, BLOCK_SIZE);
            output.pending_address = block;
            output.has_pending = true;
        }
        std::size_t offset = address - block;
        std::size_t taken = count < BLOCK_SIZE - offset ? count : BLOCK_SIZE - offset;
        std::memcpy(output.pending + offset, data, taken);
        if (offset + taken == BLOCK_SIZE) {
            output.has_pending = false;
            if (!write_block_in_order(output, block, output.pending, kernel))
                return false;
        }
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
RARE_STEP bool store_out_of_order(in_order_output& output, std::size_t address,
                                  const unsigned char* data, std::size_t count,
                                  const Kernel& kernel)
{
    if (output.late_records == 0) {
        if (output.has_pending) {
            output.has_pending = false;
            if (!write_block_in_order(output, output.pending_address, output.pending, kernel))
                return false;
        }
        if (!write_all(output.stream, output.chunk, output.used))
            return false;
        output.used = 0;
        output.end = SIZE_MAX;  // so that every record after comes here
    }
    static_assert(MAX_LATE_RECORDS <= LOG_CAPACITY && MAX_FIELD_BYTES <= LOG_DATA_BYTES,
                  "the log holds every late record");
    return ++output.late_records <= MAX_LATE_RECORDS &&
           keep_in_log(*output.image, address, data, count);
}

// Stores a record of an input in order (see store_record_in_pieces and store_out_of_order). False
// when a record cannot be taken, and when a write failed. Inline, since it runs for every record.
template <class Kernel>
LOOP_STEP bool store_record(in_order_output& output, std::size_t address, const unsigned char* data,
                            std::size_t count, const Kernel& kernel)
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

// Moves the stream to the output record written index-th, or to where a new one goes; false when
// that failed.
inline bool seek_record(std::FILE* stream, std::size_t index)
{
    return std::fseek(stream, static_cast<long>(index * DATA_RECORD_LENGTH), SEEK_SET) == 0;
}

// Reads the address and the block of the output record written index-th; false when that failed
// or found no record.
template <class Kernel>
bool read_written_record(std::FILE* stream, std::size_t index, std::size_t& address,
                         unsigned char* block, const Kernel& kernel)
{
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

// Finds the first output record written, from index low on, whose address is not below address,
// leaving low there, and reads it into block when it is the record of that address, which sets
// found. False when a read failed.
//
// The blocks come in rising order, often close together, so the search steps out from low in
// growing strides before it halves the range that they found.
template <class Kernel>
bool find_written_record(const in_order_output& output, std::size_t address, std::size_t& low,
                         unsigned char* block, bool& found, const Kernel& kernel)
{
    std::size_t high = output.records;
    std::size_t at = 0;
    for (std::size_t stride = 1; low + stride < high; stride *= 2) {
        std::size_t probe = low + stride - 1;
        if (!read_written_record(output.stream, probe, at, block, kernel))
            return false;
        if (at >= address) {
            high = probe + 1;
            break;
        }
        low = probe + 1;
    }
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (!read_written_record(output.stream, middle, at, block, kernel))
            return false;
        if (at < address)
            low = middle + 1;
        else
            high = middle;
    }
    found = false;
    if (low == output.records)
        return true;
    if (!read_written_record(output.stream, low, at, block, kernel))
        return false;
    found = at == address;
    return true;
}

// Reads count output records from index from on and writes them index shift further on; false
// when a read or a write failed. Moves the last ones first, so that none is written over before
// it has been read.
inline bool move_written_records(std::FILE* stream, std::size_t from, std::size_t count,
                                 std::size_t shift, char* buffer)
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
inline bool write_record_at(std::FILE* stream, std::size_t index, const char* text)
{
    return seek_record(stream, index) &&
           std::fwrite(text, 1, DATA_RECORD_LENGTH, stream) == DATA_RECORD_LENGTH;
}

// The most blocks that the late records can touch, each holding fewer than MAX_FIELD_BYTES.
constexpr std::size_t MAX_LATE_BLOCKS = MAX_LATE_RECORDS * (MAX_FIELD_BYTES / BLOCK_SIZE + 2);
static_assert(MAX_LATE_BLOCKS * (DATA_RECORD_LENGTH + sizeof(std::size_t)) <= TRANSFER_BUFFER_SIZE,
              "the records to add and their places fit the writer's buffer");

// Rewrites the output records of the blocks that the late records touch, in place, and adds the
// records of the blocks that held only erased bytes before them, moving the records after each
// such block further on. The records to add are formatted into the writer's buffer, and the
// records moved go through the reader's. False where a read or a write failed, or where a block
// is erased now, whose record would have to go.
template <class Kernel>
bool patch_written_records(in_order_output& output, const Kernel& kernel)
{
    const memory_image& image = *output.image;
    char* added = output.chunk;
    char* added_places = output.chunk + MAX_LATE_BLOCKS * DATA_RECORD_LENGTH;
    std::size_t added_count = 0;
    block_walk walk;
    start_block_walk(image, walk);
    std::size_t low = 0;
    std::size_t address;
    while (peek_logged_block(image, walk, address)) {
        unsigned char block[BLOCK_SIZE];
        bool found = false;
        if (!find_written_record(output, address, low, block, found, kernel))
            return false;
        if (!found)
            std::memset(block, ERASED_BYTE, BLOCK_SIZE);
        apply_logged_block(image, walk, block);
        bool erased = true;
        for (unsigned char byte : block)
            erased = erased && byte == ERASED_BYTE;
        if (!found && erased)
            continue;
        if (erased)
            return false;
        if (found) {
            char text[DATA_RECORD_LENGTH];
            format_data_record(static_cast<std::uint32_t>(address), block, kernel, text);
            if (!write_record_at(output.stream, low, text))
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
    std::size_t moved_end = output.records;
    for (std::size_t i = added_count; i > 0; --i) {
        std::size_t place;
        std::memcpy(&place, added_places + (i - 1) * sizeof place, sizeof place);
        if (!move_written_records(output.stream, place, moved_end - place, i,
                                  transfer_buffer(image)) ||
            !write_record_at(output.stream, place + i - 1, added + (i - 1) * DATA_RECORD_LENGTH))
            return false;
        moved_end = place;
    }
    output.records += added_count;
    return std::fseek(output.stream, 0, SEEK_END) == 0;
}

// Loads the pieces of reader straight into output and ends it, as convert_in_order describes.
template <class Kernel>
load_status convert_pieces_in_order(piece_reader& reader, in_order_output& output)
{
    const Kernel kernel;
    load_status status = load_pieces(reader, output, kernel);
    if (status == load_status::ok) {
        bool written =
            output.late_records != 0
                ? patch_written_records(output, kernel)
                : !output.has_pending ||
                      write_block_in_order(output, output.pending_address, output.pending, kernel);
        written = written && write_termination(output.stream, output.chunk, output.used);
        status = written ? load_status::ok : load_status::needs_image;
    }
    if (status == load_status::needs_image)
        clear_memory_image(*output.image);
    return status;
}

template <class Kernel>
std::size_t decode_once(const char* text, std::size_t digits, unsigned char* bytes)
{
    return Kernel().decode(text, digits, bytes);
}

template <class Kernel>
void encode_once(const unsigned char* bytes, std::size_t count, char* text)
{
    Kernel().encode(bytes, count, text);
}

// The codec whose steps Kernel gives, with its loops.
template <class Kernel>
constexpr hex_codec make_hex_codec(const char* name)
{
    return {name,
            decode_once<Kernel>,
            encode_once<Kernel>,
            load_into_image<Kernel>,
            write_blocks<Kernel>,
            convert_pieces_in_order<Kernel>};
}

#undef LOOP_STEP
#undef RARE_STEP

}  // namespace loops

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
