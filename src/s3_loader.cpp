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
constexpr unsigned DIGITS_PER_BYTE = 2;

constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
constexpr std::size_t ADDRESS_POSITION = 4;
constexpr std::size_t DATA_POSITION = 12;

constexpr unsigned char NOT_A_DIGIT = 0xFF;
constexpr std::size_t WORD_DIGITS = 8;
constexpr std::size_t BYTES_PER_WORD = WORD_DIGITS / DIGITS_PER_BYTE;

struct hex_digit_table {
    unsigned char value[256];
};

constexpr hex_digit_table make_hex_digit_table()
{
    hex_digit_table table{};
    for (unsigned char& entry : table.value)
        entry = NOT_A_DIGIT;
    for (unsigned digit = 0; digit < 10; ++digit)
        table.value['0' + digit] = static_cast<unsigned char>(digit);
    for (unsigned digit = 0; digit < 6; ++digit)
        table.value['A' + digit] = static_cast<unsigned char>(10 + digit);
    return table;
}

constexpr hex_digit_table HEX_DIGITS = make_hex_digit_table();

unsigned char digit_value(char character)
{
    return HEX_DIGITS.value[static_cast<unsigned char>(character)];
}

// The first character in the lowest byte, whatever the machine's byte order.
std::uint64_t load_little_endian(const char* text)
{
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

void store_little_endian(std::uint32_t word, unsigned char* destination)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    std::memcpy(destination, &word, sizeof word);
}

// Decodes the 8 digits at text into 4 bytes, checking and converting all 8 at once in the lanes
// of one 64-bit word; true when any of them is not a digit.
bool decode_word(const char* text, unsigned char* destination)
{
    constexpr std::uint64_t LANES = 0x0101010101010101;
    constexpr std::uint64_t HIGH_BITS = 0x80 * LANES;
    std::uint64_t characters = load_little_endian(text);

    // With the top bit of every lane cleared, adding 0x80 - bound sets it exactly in the lanes
    // that hold at least bound, and no lane carries into the next.
    std::uint64_t low_seven = characters & ~HIGH_BITS;
    auto at_least = [low_seven](char bound) {
        return (low_seven + (0x80 - static_cast<std::uint64_t>(bound)) * LANES) & HIGH_BITS;
    };
    std::uint64_t digits = at_least('0') & ~at_least('9' + 1);
    std::uint64_t letters = at_least('A') & ~at_least('F' + 1);
    if ((digits | letters) != HIGH_BITS || (characters & HIGH_BITS) != 0)
        return true;

    // '0'..'9' end in their value, 'A'..'F' in their value less 9.
    std::uint64_t nibbles = (characters & 0x0F * LANES) + (letters >> 7) * 9;
    std::uint64_t bytes = (nibbles << 4 | nibbles >> 8) & 0x00FF00FF00FF00FF;
    bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFF;
    bytes = bytes | bytes >> 16;
    store_little_endian(static_cast<std::uint32_t>(bytes), destination);
    return false;
}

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
    std::size_t pair = 0;
    for (; pair + BYTES_PER_WORD <= pairs; pair += BYTES_PER_WORD) {
        if (decode_word(text + DIGITS_PER_BYTE * pair, destination + pair))
            return true;
    }
    for (; pair < pairs; ++pair) {
        unsigned char high = digit_value(text[DIGITS_PER_BYTE * pair]);
        if (high == NOT_A_DIGIT)
            return true;
        unsigned char low = digit_value(text[DIGITS_PER_BYTE * pair + 1]);
        if (low == NOT_A_DIGIT)
            return true;
        destination[pair] = static_cast<unsigned char>(high << 4 | low);
    }
    return false;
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
