// SPDX-License-Identifier: MIT
// The table kernel's hex steps: one table lookup per byte in each direction, on every
// processor; the reference that every other kernel is held to. Also the other kernels' way with
// fields too short for their steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/record_format.h"

namespace hex_table {

// Every pair of characters, indexed by the two as one 16-bit word in the machine's byte order,
// maps to the byte it spells or to NOT_A_PAIR.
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

struct pair_table {
    std::uint16_t value[256 * 256];
};

constexpr pair_table make_pair_table()
{
    pair_table table{};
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

inline constexpr pair_table PAIRS = make_pair_table();

// The two capital hexadecimal digits of every byte value.
struct digit_table {
    char digits[256][DIGITS_PER_BYTE];
};

constexpr digit_table make_digit_table()
{
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    digit_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.digits[byte][0] = HEX_DIGITS[byte >> 4];
        table.digits[byte][1] = HEX_DIGITS[byte & 0xF];
    }
    return table;
}

inline constexpr digit_table DIGITS = make_digit_table();

// A sum of bytes kept in the four 16-bit lanes of a 64-bit word, two bytes a lane at a time
// without a carry between them (pair_lanes), and the lanes added into the top one by one
// multiplication (lane_sum), whatever the byte order.
constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
constexpr unsigned TOP_LANE_SHIFT = 48;

// The bytes of word added in pairs, each pair in a 16-bit lane.
inline std::uint64_t pair_lanes(std::uint64_t word)
{
    return (word & EVEN_BYTES) + (word >> BITS_PER_BYTE & EVEN_BYTES);
}

// The sum of the lanes of lanes, as far as the top lane holds it.
inline unsigned lane_sum(std::uint64_t lanes)
{
    return static_cast<unsigned>(lanes * LANE_ONES >> TOP_LANE_SHIFT);
}

// The steps that the role loops are built from. Every kernel is an object made once per loop,
// so that the SIMD ones can set their constants up once.
struct kernel {
    // Without the steps of whole records (decode_16, decode_32, line_feeds), every line takes the
    // loader's checks piece by piece: the reference that the SIMD kernels are held to.
    static constexpr bool HAS_WHOLE_RECORD_STEPS = false;
    // Characters past its window that find_line_feed may read.
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = 0;

    // The first line feed among the window characters at text, or nullptr.
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        return static_cast<const char*>(std::memchr(text, '\n', window));
    }

    // Every pair is looked up and the checks folded into one test at the end; only a field that
    // fails is gone through again to find where.
    std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes) const
    {
        std::size_t pairs = digits / DIGITS_PER_BYTE;
        unsigned seen = 0;
#pragma GCC unroll 4
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            std::uint16_t value = PAIRS.value[pair_at(text, pair)];
            seen |= value;
            bytes[pair] = static_cast<unsigned char>(value);
        }
        if ((seen & NOT_A_PAIR) == 0)
            return pairs;
        std::size_t valid = 0;
        while ((PAIRS.value[pair_at(text, valid)] & NOT_A_PAIR) == 0)
            ++valid;
        return valid;
    }

    // The table index of the pair-th pair of characters at text.
    static std::uint16_t pair_at(const char* text, std::size_t pair)
    {
        std::uint16_t index;
        std::memcpy(&index, text + DIGITS_PER_BYTE * pair, sizeof index);
        return index;
    }

    void encode(const unsigned char* bytes, std::size_t count, char* text) const
    {
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(text + DIGITS_PER_BYTE * i, DIGITS.digits[bytes[i]], DIGITS_PER_BYTE);
    }

    // Writes the digits of the ADDRESS_BYTES bytes of address, high byte first, and after them
    // those of the RECORD_BLOCK_BYTES bytes at block; returns the sum of all those bytes.
    unsigned encode_record_fields(std::uint32_t address, const unsigned char* block,
                                  char* text) const
    {
        unsigned char address_bytes[ADDRESS_BYTES];
        for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
            address_bytes[i] = static_cast<unsigned char>(address >> (8 * (ADDRESS_BYTES - 1 - i)));
        encode(address_bytes, ADDRESS_BYTES, text);
        encode(block, RECORD_BLOCK_BYTES, text + DIGITS_PER_BYTE * ADDRESS_BYTES);
        return record_sum(address_bytes, block);
    }

    // The sum of the ADDRESS_BYTES bytes at address_bytes and the RECORD_BLOCK_BYTES at block,
    // added up in lanes (pair_lanes, lane_sum).
    static unsigned record_sum(const unsigned char* address_bytes, const unsigned char* block)
    {
        std::uint32_t address;
        std::uint64_t words[2];
        static_assert(sizeof address == ADDRESS_BYTES && sizeof words == RECORD_BLOCK_BYTES,
                      "an address is one word and a block two");
        std::memcpy(&address, address_bytes, sizeof address);
        std::memcpy(words, block, sizeof words);
        return lane_sum(pair_lanes(address) + pair_lanes(words[0]) + pair_lanes(words[1]));
    }
};

}  // namespace hex_table
