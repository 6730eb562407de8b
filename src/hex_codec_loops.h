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
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

namespace {

namespace loops {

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

// Checks one piece, in the order that decides which error a faulty line reports, and copies its
// data into the image; ok also for a piece passed over.
//
// The count, the address and the data follow one another, so one decode of all the pairs after
// the type tells how far the digits reach; a field is valid when they reach past its end, and a
// field that the piece ends in is not, since its line feed or its end is no digit.
template <class Kernel>
load_status load_piece(const input_piece& piece, memory_image& image, const Kernel& kernel)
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
    store_bytes(image, static_cast<std::size_t>(address), fields + COUNT_BYTES + ADDRESS_BYTES,
                data_length);
    return load_status::ok;
}

constexpr std::size_t SCAN_CHARACTERS = 64;  // a kernel's scan, one bit each in its mask
constexpr std::size_t SCAN_LIMIT = 2 * SCAN_CHARACTERS;
static_assert(SCAN_LIMIT <= SEARCH_SLACK && MAX_PIECE_LENGTH < SCAN_LIMIT,
              "the scans reach past every piece and fit the slack");
constexpr std::uint64_t TYPE_CHARACTERS = 0x3;  // the mask's bits of the 'S' and the type
constexpr std::size_t DATA_POSITION =
    COUNT_POSITION + (COUNT_BYTES + ADDRESS_BYTES) * DIGITS_PER_BYTE;

// Loads the line of the available characters at raw when it is an S3 record that passes every
// check, with digits up to the end of its data and a line feed (alone or after a CR) before
// MAX_PIECE_LENGTH, so that it is one piece; returns the characters that it takes up, or 0 for
// any other line, which load_piece then checks. Reads up to SCAN_LIMIT characters from raw.
//
// The scan tells where the digits after the type end; in a line that passes, that is where the
// checksum ends and the line feed or CR stands, and no line feed can come earlier.
template <class Kernel>
std::size_t load_whole_record(const char* raw, std::size_t available, memory_image& image,
                              const Kernel& kernel)
{
    unsigned char pairs[SCAN_LIMIT / DIGITS_PER_BYTE];  // the pair of raw[2 * i] in pairs[i]
    std::uint64_t not_digits = kernel.scan(raw, pairs) & ~TYPE_CHARACTERS;
    std::size_t digits_end;
    if (not_digits != 0) {
        digits_end = static_cast<std::size_t>(__builtin_ctzll(not_digits));
    } else {
        not_digits = kernel.scan(raw + SCAN_CHARACTERS, pairs + SCAN_CHARACTERS / DIGITS_PER_BYTE);
        if (not_digits == 0)
            return 0;
        digits_end = SCAN_CHARACTERS + static_cast<std::size_t>(__builtin_ctzll(not_digits));
    }
    std::size_t limit = available < MAX_PIECE_LENGTH ? available : MAX_PIECE_LENGTH;
    if (digits_end >= limit)
        return 0;
    std::size_t line_feed = digits_end + (raw[digits_end] == CARRIAGE_RETURN ? 1 : 0);
    if (line_feed >= limit || raw[line_feed] != LINE_FEED)
        return 0;
    if (raw[0] != 'S' || raw[TYPE_POSITION] != '3')
        return 0;

    unsigned count = pairs[COUNT_POSITION / DIGITS_PER_BYTE];
    if (count > MAX_RECORD_COUNT || count <= COUNT_OVERHEAD)
        return 0;
    std::size_t data_length = count - COUNT_OVERHEAD;
    if (digits_end < DATA_POSITION + data_length * DIGITS_PER_BYTE)
        return 0;
    std::size_t address =
        big_endian_address(pairs + COUNT_POSITION / DIGITS_PER_BYTE + COUNT_BYTES);
    if (address + data_length > IMAGE_SIZE)
        return 0;
    store_bytes(image, address, pairs + DATA_POSITION / DIGITS_PER_BYTE, data_length);
    return line_feed + 1;
}

template <class Kernel>
load_status load_pieces(piece_reader& reader, memory_image& image)
{
    const Kernel kernel;
    input_piece piece;
    for (;;) {
        if constexpr (Kernel::SCANS_LINES) {
            std::size_t available = fill_window(reader);
            std::size_t taken =
                load_whole_record(reader.chunk + reader.begin, available, image, kernel);
            if (taken != 0) {
                skip_piece(reader, taken);
                continue;
            }
        }
        if (!read_piece(reader, piece))
            break;
        load_status status = load_piece(piece, image, kernel);
        if (status != load_status::ok)
            return status;
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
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
void format_data_record(std::uint32_t address, const unsigned char* data, const Kernel& kernel,
                        char* text)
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
    if (!make_room(stream, chunk, used, TERMINATION_LENGTH))
        return false;
    std::memcpy(chunk + used, TERMINATION_RECORD, TERMINATION_LENGTH);
    return write_all(stream, chunk, used + TERMINATION_LENGTH);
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
    return {name, decode_once<Kernel>, encode_once<Kernel>, load_pieces<Kernel>,
            write_blocks<Kernel>};
}

}  // namespace loops

}  // namespace
