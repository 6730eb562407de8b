// S3 record checks, in the order that decides which error a faulty line reports.
#include "s3_loader.h"

#include <cstring>

#include "piece_reader.h"

namespace {

constexpr unsigned MAX_RECORD_COUNT = 0x28;
constexpr unsigned ADDRESS_BYTES = 4;
constexpr unsigned CHECKSUM_BYTES = 1;
constexpr unsigned COUNT_OVERHEAD = ADDRESS_BYTES + CHECKSUM_BYTES;
constexpr unsigned MAX_DATA_BYTES = MAX_RECORD_COUNT - COUNT_OVERHEAD;
constexpr std::size_t DIGITS_PER_BYTE = 2;

constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
constexpr std::size_t ADDRESS_POSITION = 4;
constexpr std::size_t DATA_POSITION = 12;

// Every pair of characters, indexed by the two as one 16-bit word in the machine's byte order,
// maps to the byte it spells or to NOT_A_PAIR. One load and one lookup per byte, and the check
// of a whole field folded into one test at its end.
constexpr std::uint16_t NOT_A_PAIR = 0x100;

constexpr unsigned pair_index(unsigned first, unsigned second)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return first << 8 | second;
#else
    return second << 8 | first;
#endif
}

constexpr int digit_value(unsigned character)
{
    if (character >= '0' && character <= '9')
        return static_cast<int>(character - '0');
    if (character >= 'A' && character <= 'F')
        return static_cast<int>(character - 'A' + 10);
    return -1;
}

struct hex_pair_table {
    std::uint16_t value[256 * 256];
};

constexpr hex_pair_table make_hex_pair_table()
{
    hex_pair_table table{};
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            int high = digit_value(first);
            int low = digit_value(second);
            table.value[pair_index(first, second)] =
                high < 0 || low < 0 ? NOT_A_PAIR : static_cast<std::uint16_t>(high << 4 | low);
        }
    }
    return table;
}

constexpr hex_pair_table HEX_PAIRS = make_hex_pair_table();

// Decodes the field of digits characters at position, which fails where the piece ends
// first: its line feed or its end would be the first character there that is not a digit.
bool decode_field(const input_piece& piece, std::size_t position, std::size_t digits,
                  unsigned char* destination)
{
    return position + digits > piece.length ||
           decode_hex_pairs(piece.text + position, static_cast<std::uint8_t>(digits), destination);
}

// Checks one piece and copies its data into the image; ok also for a piece passed over.
load_status load_piece(const input_piece& piece, memory_image& image)
{
    if (piece.text[0] != 'S')
        return load_status::unknown_format;
    if (piece.length <= TYPE_POSITION || piece.text[TYPE_POSITION] != '3')
        return load_status::ok;

    unsigned char count = 0;
    if (decode_field(piece, COUNT_POSITION, DIGITS_PER_BYTE, &count))
        return load_status::unknown_format;
    if (count > MAX_RECORD_COUNT)
        return load_status::too_long;

    unsigned char address_bytes[ADDRESS_BYTES];
    if (decode_field(piece, ADDRESS_POSITION, ADDRESS_BYTES * DIGITS_PER_BYTE, address_bytes))
        return load_status::unknown_format;
    std::int64_t address = 0;
    for (unsigned char byte : address_bytes)
        address = address << 8 | byte;

    // Signed and 64 bits wide: a count below the overhead makes this negative, and an address
    // near 0xFFFFFFFF must not wrap into the image.
    std::int64_t data_bytes = std::int64_t{count} - COUNT_OVERHEAD;
    std::int64_t data_end = address + data_bytes;
    if (data_end < 0 || data_end > static_cast<std::int64_t>(IMAGE_SIZE))
        return load_status::out_of_range;
    if (data_bytes < 0)
        return load_status::unknown_format;

    unsigned char data[MAX_DATA_BYTES];
    auto data_length = static_cast<std::size_t>(data_bytes);
    if (decode_field(piece, DATA_POSITION, data_length * DIGITS_PER_BYTE, data))
        return load_status::unknown_format;
    store_bytes(image, static_cast<std::size_t>(address), data, data_length);
    return load_status::ok;
}

}  // namespace

bool decode_hex_pairs(const char* text, std::uint8_t count, unsigned char* destination)
{
    std::size_t pairs = count / DIGITS_PER_BYTE;
    unsigned seen = 0;
#pragma GCC unroll 4
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        std::uint16_t index;
        std::memcpy(&index, text + DIGITS_PER_BYTE * pair, sizeof index);
        std::uint16_t value = HEX_PAIRS.value[index];
        seen |= value;
        destination[pair] = static_cast<unsigned char>(value);
    }
    return (seen & NOT_A_PAIR) != 0;
}

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, stream);
    input_piece piece;
    while (read_piece(reader, piece)) {
        load_status status = load_piece(piece, image);
        if (status != load_status::ok)
            return status;
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
}
