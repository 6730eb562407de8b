// SPDX-License-Identifier: MIT
// The sums that a record's checksum is checked against: its count's, address's and data's bytes
// added up eight at a time in the lanes of a word, from the decoded data of a block or straight
// from the digits of a record of any other length, without a branch on that length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

namespace record_sums {

// The byte that the two characters at text spell, or hex_table::NOT_A_PAIR.
inline unsigned pair_value(const char* text)
{
    return hex_table::PAIRS.value[hex_table::kernel::pair_at(text, 0)];
}

inline unsigned checksum_of(unsigned sum)
{
    return ~sum & BYTE_MASK;
}

using hex_table::EVEN_BYTES;
using hex_table::lane_sum;
using hex_table::pair_lanes;

// The sum of count bytes at data and of the 16-bit lanes of lanes, as far as its low byte:
// eight bytes at a time in such lanes, whose sum in the top lane a record's at most
// MAX_RECORD_COUNT bytes cannot overflow, since every line's checksum is taken.
S3NORM_LOOP_STEP unsigned byte_sum(const unsigned char* data, std::size_t count,
                                   std::uint64_t lanes = 0)
{
    static_assert(MAX_RECORD_COUNT * BYTE_MASK < 0x10000, "the top lane holds a record's sum");
    std::size_t i = 0;
    for (; i + sizeof lanes <= count; i += sizeof lanes) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        lanes += pair_lanes(word);
    }
    unsigned sum = lane_sum(lanes);
    for (; i < count; ++i)
        sum += data[i];
    return sum;
}

constexpr std::size_t WORD_CHARACTERS = sizeof(std::uint64_t);
constexpr std::size_t DIGIT_WORDS =
    (DIGITS_PER_BYTE * MAX_RECORD_DATA_BYTES + WORD_CHARACTERS - 1) / WORD_CHARACTERS;
constexpr std::size_t DIGIT_WORD_CHARACTERS = DIGIT_WORDS * WORD_CHARACTERS;
constexpr unsigned NIBBLE_BITS = 4;
constexpr unsigned char LOW_NIBBLE = BYTE_MASK >> NIBBLE_BITS;

// Bytes whose window of DIGIT_WORD_CHARACTERS from DIGIT_WORD_CHARACTERS - n on keeps the low
// nibbles of the first n characters of as many and drops the rest, in any byte order.
struct keep_table {
    unsigned char bytes[2 * DIGIT_WORD_CHARACTERS];
};

constexpr keep_table make_keep_table()
{
    keep_table table{};
    for (std::size_t i = 0; i < DIGIT_WORD_CHARACTERS; ++i)
        table.bytes[i] = LOW_NIBBLE;
    return table;
}

inline constexpr keep_table KEEP = make_keep_table();

constexpr std::uint64_t BYTE_ONES = 0x0101010101010101;
constexpr unsigned LETTER_BIT_SHIFT = 6;  // of 'A' to 'F', not of '0' to '9'
constexpr unsigned LETTER_RISE = 9;       // from 'A' & 0x0F up to 10

// The sum of the count bytes that the capital hex digits at digits spell, in the 16-bit lanes of
// a word, where count is at least KEPT / 2 and at most CHARACTERS / 2: the first KEPT
// characters are taken as they are, and every one of the rest up to CHARACTERS too but those
// past the record's dropped, so that no branch depends on the record's length. Reads
// CHARACTERS characters at digits.
template <std::size_t KEPT, std::size_t CHARACTERS>
S3NORM_LOOP_STEP std::uint64_t digit_lanes(const char* digits, std::size_t count)
{
    static_assert(KEPT % WORD_CHARACTERS == 0 && CHARACTERS % WORD_CHARACTERS == 0 &&
                      KEPT < CHARACTERS && CHARACTERS <= DIGIT_WORD_CHARACTERS,
                  "whole words, which the table keeps");
    static_assert(DIGIT_WORDS * (LOW_NIBBLE + 1) <= BYTE_MASK,
                  "a byte holds the sum of its digits' values");
    std::uint64_t values = 0;   // each byte: its characters' low nibbles
    std::uint64_t letters = 0;  // each byte: how many of its characters are letters
    constexpr std::uint64_t LOW_NIBBLES = BYTE_ONES * LOW_NIBBLE;
    for (std::size_t i = 0; i < KEPT; i += WORD_CHARACTERS) {
        std::uint64_t word;
        std::memcpy(&word, digits + i, sizeof word);
        values += word & LOW_NIBBLES;
        letters += word >> LETTER_BIT_SHIFT & BYTE_ONES;
    }
    const unsigned char* keep = KEEP.bytes + DIGIT_WORD_CHARACTERS - DIGITS_PER_BYTE * count;
    for (std::size_t i = KEPT; i < CHARACTERS; i += WORD_CHARACTERS) {
        std::uint64_t word;
        std::uint64_t kept;
        std::memcpy(&word, digits + i, sizeof word);
        std::memcpy(&kept, keep + i, sizeof kept);
        values += word & kept;
        letters += word >> LETTER_BIT_SHIFT & kept & BYTE_ONES;
    }
    values += letters * LETTER_RISE;
    // The first digit of each pair, the high one, lies in the lower byte of a lane in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::uint64_t high = values >> BITS_PER_BYTE & EVEN_BYTES;
    std::uint64_t low = values & EVEN_BYTES;
#else
    std::uint64_t high = values & EVEN_BYTES;
    std::uint64_t low = values >> BITS_PER_BYTE & EVEN_BYTES;
#endif
    return (high << NIBBLE_BITS) + low;
}

// The low byte of the sum of an S3 record's count, address and data bytes, which its checksum
// complements, for the record at text whose data has been decoded into data.
S3NORM_LOOP_STEP unsigned s3_record_sum(const char* text, std::size_t address,
                                        const unsigned char* data, std::size_t count)
{
    static_assert((MAX_RECORD_DATA_BYTES + ADDRESS_BYTES) * BYTE_MASK < 0x10000,
                  "the top lane holds a record's sum");
    // A sum takes the address's bytes in any order.
    std::uint64_t lanes = pair_lanes(static_cast<std::uint32_t>(address));
    auto overhead = static_cast<unsigned>(count + COUNT_OVERHEAD);
    // Most records hold one block, whose two words are summed as they stand. Others come in
    // lengths of every kind, which the digits' sum takes without a branch on them but whether
    // they fit one block or two, as the loader's steps have just found; only a piece of a
    // longer line holds more.
    constexpr std::size_t BLOCK_DIGITS = DIGITS_PER_BYTE * RECORD_BLOCK_BYTES;
    if (count == RECORD_BLOCK_BYTES)
        return overhead + byte_sum(data, RECORD_BLOCK_BYTES, lanes);
    if (count < RECORD_BLOCK_BYTES)
        lanes += digit_lanes<0, BLOCK_DIGITS>(text + DATA_POSITION, count);
    else if (count <= 2 * RECORD_BLOCK_BYTES)
        lanes += digit_lanes<BLOCK_DIGITS, 2 * BLOCK_DIGITS>(text + DATA_POSITION, count);
    else
        lanes += digit_lanes<2 * BLOCK_DIGITS, DIGIT_WORD_CHARACTERS>(text + DATA_POSITION, count);
    return overhead + lane_sum(lanes);
}

}  // namespace record_sums
