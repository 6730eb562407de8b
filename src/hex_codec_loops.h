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

// The copy of each including file is the point here, so the unnamed namespace and the constants
// in it stay in this header.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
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
    std::int64_t address = 0;
    for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
        address = address << 8 | fields[COUNT_BYTES + i];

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

template <class Kernel>
load_status load_pieces(piece_reader& reader, memory_image& image)
{
    const Kernel kernel;
    input_piece piece;
    while (read_piece(reader, piece)) {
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

// The sum of a block's 16 bytes, added up in the 16-bit lanes of a word.
inline unsigned block_sum(const unsigned char* block)
{
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
    std::uint64_t first;
    std::uint64_t second;
    static_assert(BLOCK_SIZE == sizeof first + sizeof second, "a block is summed as two words");
    std::memcpy(&first, block, sizeof first);
    std::memcpy(&second, block + sizeof first, sizeof second);
    std::uint64_t lanes = (first & EVEN_BYTES) + (first >> 8 & EVEN_BYTES) + (second & EVEN_BYTES) +
                          (second >> 8 & EVEN_BYTES);
    return static_cast<unsigned>((lanes * LANE_ONES) >> 48);
}

// The sum of the address's four bytes.
inline unsigned address_sum(std::uint32_t address)
{
    return (address >> 24) + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
}

// Formats the record of the block at address, holding data, into text, which has room for
// DATA_RECORD_LENGTH. The block's 16 bytes are spelled in one go, the rest a byte at a time.
template <class Kernel>
void format_data_record(std::uint32_t address, const unsigned char* data, const Kernel& kernel,
                        char* text)
{
    unsigned sum = DATA_RECORD_COUNT + address_sum(address) + block_sum(data);
    std::memcpy(text, DATA_RECORD_START, DATA_RECORD_START_LENGTH);
    char* digits = text + DATA_RECORD_START_LENGTH;
    for (std::size_t i = 0; i < ADDRESS_BYTES; ++i) {
        unsigned byte = address >> (8 * (ADDRESS_BYTES - 1 - i)) & 0xFF;
        std::memcpy(digits + DIGITS_PER_BYTE * i, hex_scalar::DIGITS.digits[byte], DIGITS_PER_BYTE);
    }
    digits += ADDRESS_BYTES * DIGITS_PER_BYTE;
    kernel.encode(data, BLOCK_SIZE, digits);
    digits += BLOCK_SIZE * DIGITS_PER_BYTE;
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

template <class Kernel>
bool write_blocks(std::FILE* stream, const memory_image& image)
{
    const Kernel kernel;
    char* chunk = transfer_buffer(image);
    std::size_t used = 0;
    unsigned char block[BLOCK_SIZE];
    block_walk walk;
    start_block_walk(image, walk);
    std::size_t address;
    while (next_block(image, walk, address, block)) {
        if (!make_room(stream, chunk, used, DATA_RECORD_LENGTH))
            return false;
        format_data_record(static_cast<std::uint32_t>(address), block, kernel, chunk + used);
        used += DATA_RECORD_LENGTH;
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
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
