// SPDX-License-Identifier: MIT
// The hex steps for NEON (Advanced SIMD), which every 64-bit ARM processor has: 16 characters
// or bytes at a time. Written for the little-endian byte order that every aarch64 system of ours
// uses: the masks are read from the vector's lanes as memory holds them.
#pragma once

#include <arm_neon.h>
#include <cstddef>
#include <cstdint>

#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"

namespace hex_neon {

constexpr std::size_t VECTOR_BYTES = 16;
constexpr std::size_t SEARCH_STEPS = 4;       // vectors per search for line feeds
constexpr unsigned BITS_PER_NIBBLE_MASK = 4;  // a found character's bits in a narrowed compare

// Each lane's own bit of a byte, for the masks of a compare.
constexpr std::uint8_t LANE_BITS[VECTOR_BYTES] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                  1, 2, 4, 8, 16, 32, 64, 128};
constexpr std::uint8_t DIGIT_CHARACTERS[VECTOR_BYTES] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline uint8x16_t held_in_register(uint8x16_t value)
{
    __asm__("" : "+w"(value));
    return value;
}

// The 16 bytes at bytes, held so. A function of its own, since Clang's loads are macros that a
// member's initialiser cannot hold.
inline uint8x16_t held_in_register(const std::uint8_t (&bytes)[VECTOR_BYTES])
{
    return held_in_register(vld1q_u8(bytes));
}

// NEON has no instruction that gathers the top bit of each byte, as SSE2's movemask does. A
// compare's lanes are all ones or all zeros, so each keeps its own bit of a byte, and pairwise
// additions fold neighbouring lanes together until each byte holds the bits of eight lanes.
struct kernel {
    const uint8x16_t zero_digit = held_in_register(vdupq_n_u8('0'));
    const uint8x16_t decimal_digits = held_in_register(vdupq_n_u8(10));
    const uint8x16_t capital_a = held_in_register(vdupq_n_u8('A'));
    const uint8x16_t letter_digits = held_in_register(vdupq_n_u8(6));
    const uint8x16_t letter_rise = held_in_register(vdupq_n_u8(9));  // from 'A' & 0x0F up to 10
    const uint8x16_t low_nibbles = held_in_register(vdupq_n_u8(0x0F));
    const uint8x16_t lane_bits = held_in_register(LANE_BITS);
    const uint8x16_t digit_table = held_in_register(DIGIT_CHARACTERS);
    const uint8x16_t line_feed = held_in_register(vdupq_n_u8('\n'));
    const hex_table::kernel narrower{};  // for fields shorter than a step

    static constexpr bool HAS_WHOLE_RECORD_STEPS = true;
    static constexpr std::size_t DECODE_STEP = VECTOR_BYTES;  // characters per decode_step
    static constexpr std::size_t ENCODE_STEP = VECTOR_BYTES;  // bytes per encode_step
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = VECTOR_BYTES - 1;

    // Of the 16 characters at text, those that are capital digits, all ones in their lanes; in
    // value, each one's digit value (meaningful for digits only).
    uint8x16_t classify(const char* text, uint8x16_t& value) const
    {
        uint8x16_t chars = vld1q_u8(reinterpret_cast<const std::uint8_t*>(text));
        uint8x16_t is_digit = vcltq_u8(vsubq_u8(chars, zero_digit), decimal_digits);
        uint8x16_t is_letter = vcltq_u8(vsubq_u8(chars, capital_a), letter_digits);
        value = vaddq_u8(vandq_u8(chars, low_nibbles), vandq_u8(is_letter, letter_rise));
        return vorrq_u8(is_digit, is_letter);
    }

    // Decodes the 16 characters at text into the 8 bytes at bytes, meaningful for pairs of
    // digits only; returns the mask of characters that are capital digits, bit i for character i.
    unsigned decode_16(const char* text, unsigned char* bytes) const
    {
        uint8x16_t value;
        uint8x16_t found = vandq_u8(classify(text, value), lane_bits);
        uint8x8_t high = vuzp1_u8(vget_low_u8(value), vget_high_u8(value));
        uint8x8_t low = vuzp2_u8(vget_low_u8(value), vget_high_u8(value));
        vst1_u8(bytes, vsli_n_u8(low, high, 4));
        uint8x16_t folded = vpaddq_u8(found, found);
        folded = vpaddq_u8(folded, folded);
        folded = vpaddq_u8(folded, folded);
        return vgetq_lane_u16(vreinterpretq_u16_u8(folded), 0);
    }

    // As decode_16, for 32 characters and 16 bytes.
    unsigned decode_32(const char* text, unsigned char* bytes) const
    {
        uint8x16_t first_value;
        uint8x16_t second_value;
        uint8x16_t first = vandq_u8(classify(text, first_value), lane_bits);
        uint8x16_t second = vandq_u8(classify(text + VECTOR_BYTES, second_value), lane_bits);
        uint8x16_t high = vuzp1q_u8(first_value, second_value);
        uint8x16_t low = vuzp2q_u8(first_value, second_value);
        vst1q_u8(bytes, vsliq_n_u8(low, high, 4));
        uint8x16_t folded = vpaddq_u8(first, second);
        folded = vpaddq_u8(folded, folded);
        folded = vpaddq_u8(folded, folded);
        return vgetq_lane_u32(vreinterpretq_u32_u8(folded), 0);
    }

    // The mask of the line feeds among the 64 characters at text, bit i for character i.
    std::uint64_t line_feeds(const char* text) const
    {
        uint8x16_t found[SEARCH_STEPS];
        for (std::size_t step = 0; step < SEARCH_STEPS; ++step) {
            uint8x16_t chars =
                vld1q_u8(reinterpret_cast<const std::uint8_t*>(text + VECTOR_BYTES * step));
            found[step] = vandq_u8(vceqq_u8(chars, line_feed), lane_bits);
        }
        uint8x16_t folded = vpaddq_u8(vpaddq_u8(found[0], found[1]), vpaddq_u8(found[2], found[3]));
        folded = vpaddq_u8(folded, folded);
        return vgetq_lane_u64(vreinterpretq_u64_u8(folded), 0);
    }

    // The first line feed among the window characters at text, or nullptr, a step at a time.
    // Inline and free of calls, so that the loader's loop keeps its constants in registers. A
    // compare narrowed to half its width keeps four bits of each lane, in order.
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        for (std::size_t offset = 0; offset < window; offset += VECTOR_BYTES) {
            uint8x16_t chars = vld1q_u8(reinterpret_cast<const std::uint8_t*>(text + offset));
            uint8x8_t narrowed =
                vshrn_n_u16(vreinterpretq_u16_u8(vceqq_u8(chars, line_feed)), BITS_PER_NIBBLE_MASK);
            std::uint64_t found = vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
            if (found != 0) {
                std::size_t at =
                    offset + static_cast<unsigned>(__builtin_ctzll(found)) / BITS_PER_NIBBLE_MASK;
                return at < window ? text + at : nullptr;
            }
        }
        return nullptr;
    }

    // The digits of each byte of value, the high ones in val[0] and the low in val[1], for a
    // store that interleaves them.
    uint8x16x2_t digits_of(uint8x16_t value) const
    {
        return {{vqtbl1q_u8(digit_table, vshrq_n_u8(value, 4)),
                 vqtbl1q_u8(digit_table, vandq_u8(value, low_nibbles))}};
    }

    // The decode and encode steps of fields of any length (see hex_field_loop.h).
    unsigned decode_step(const char* text, unsigned char* bytes) const
    {
        return decode_16(text, bytes);
    }

    void encode_step(const unsigned char* bytes, char* text) const
    {
        vst2q_u8(reinterpret_cast<std::uint8_t*>(text), digits_of(vld1q_u8(bytes)));
    }

    // As the scalar kernel's.
    unsigned encode_record_fields(std::uint32_t address, const unsigned char* block,
                                  char* text) const
    {
        static_assert(RECORD_BLOCK_BYTES == ENCODE_STEP, "a block is one step");
        // The address, high byte first, in the low lanes; the others are zero.
        uint8x8_t address_bytes = vcreate_u8(big_endian_order(address));
        uint8x16x2_t address_digits = digits_of(vcombine_u8(address_bytes, vdup_n_u8(0)));
        vst1_u8(reinterpret_cast<std::uint8_t*>(text),
                vzip1_u8(vget_low_u8(address_digits.val[0]), vget_low_u8(address_digits.val[1])));
        uint8x16_t value = vld1q_u8(block);
        vst2q_u8(reinterpret_cast<std::uint8_t*>(text + DIGITS_PER_BYTE * ADDRESS_BYTES),
                 digits_of(value));
        return unsigned{vaddlvq_u8(value)} + unsigned{vaddlv_u8(address_bytes)};
    }
};

}  // namespace hex_neon
