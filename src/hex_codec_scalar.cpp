// The plain hex codec: two table lookups, one per direction, that every processor runs.
#include <cstdint>
#include <cstring>

#include "hex_codec.h"

namespace {

constexpr std::size_t DIGITS_PER_BYTE = 2;

// Every pair of characters, indexed by the two as one 16-bit word in the machine's byte order,
// maps to the byte it spells or to NOT_A_PAIR.
constexpr std::uint16_t NOT_A_PAIR = 0x100;

// Must give the same number as decode_scalar's two-byte copy into a 16-bit word, or every lookup
// lands on the wrong entry. For "4A" (0x34, 0x41) that is 0x4134 on a little-endian machine and
// 0x3441 on a big-endian one.
constexpr unsigned pair_index(unsigned first, unsigned second)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return first << 8 | second;
#else
    return second << 8 | first;
#endif
}

// Lower-case letters give -1 too, so a pair such as "4a" ends a decode.
constexpr int digit_value(unsigned character)
{
    if (character >= '0' && character <= '9')
        return static_cast<int>(character - '0');
    if (character >= 'A' && character <= 'F')
        return static_cast<int>(character - 'A' + 10);
    return -1;
}

struct hex_pair_table {
    // One entry for each 16-bit value, so no two characters can index outside it. Entries are
    // wider than a byte because NOT_A_PAIR must differ from all of 0x00 to 0xFF.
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

// The two capital hexadecimal digits of every byte value.
struct byte_digit_table {
    // Exactly two characters with no terminating null, so copy them by length.
    char digits[256][DIGITS_PER_BYTE];
};

constexpr byte_digit_table make_byte_digit_table()
{
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    byte_digit_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.digits[byte][0] = HEX_DIGITS[byte >> 4];
        table.digits[byte][1] = HEX_DIGITS[byte & 0xF];
    }
    return table;
}

constexpr byte_digit_table BYTE_DIGITS = make_byte_digit_table();

// Returns how many bytes were decoded before the first bad pair; those are already stored. "12G4"
// stores 0x12 and returns 1. An odd last digit is ignored.
std::size_t decode_scalar(const char* text, std::size_t digits, unsigned char* bytes)
{
    std::size_t pairs = digits / DIGITS_PER_BYTE;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        std::uint16_t index;
        // Copying avoids an unaligned read and the sign extension of a plain char.
        std::memcpy(&index, text + DIGITS_PER_BYTE * pair, sizeof index);
        std::uint16_t value = HEX_PAIRS.value[index];
        if ((value & NOT_A_PAIR) != 0)
            return pair;
        bytes[pair] = static_cast<unsigned char>(value);
    }
    return pairs;
}

// Writes 2 * count characters and no terminator.
void encode_scalar(const unsigned char* bytes, std::size_t count, char* text)
{
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(text + DIGITS_PER_BYTE * i, BYTE_DIGITS.digits[bytes[i]], DIGITS_PER_BYTE);
}

constexpr hex_codec SCALAR_CODEC = {"scalar", decode_scalar, encode_scalar};

}  // namespace

// The SSE2 codec also calls through this table for inputs shorter than one of its steps.
const hex_codec* scalar_hex_codec()
{
    return &SCALAR_CODEC;
}
