// SPDX-License-Identifier: MIT
// The hex steps for SSE2, which every x86-64 processor has: 16 characters or bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "kernels/hex_kernel_table.h"

namespace hex_sse2 {

constexpr std::size_t SEARCH_STEPS = 4;  // steps per search for line feeds

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline __m128i held_in_register(__m128i value)
{
    __asm__("" : "+x"(value));
    return value;
}

struct kernel {
    // A character minus the start of a range, moved down by 0x80, is below the limit (as a
    // signed byte) exactly when the character lies in the range.
    const __m128i digit_start = held_in_register(_mm_set1_epi8(static_cast<char>('0' + 0x80)));
    const __m128i digit_limit = held_in_register(_mm_set1_epi8(static_cast<char>(10 - 0x80)));
    const __m128i letter_start = held_in_register(_mm_set1_epi8(static_cast<char>('A' + 0x80)));
    const __m128i letter_limit = held_in_register(_mm_set1_epi8(static_cast<char>(6 - 0x80)));
    const __m128i letter_rise = held_in_register(_mm_set1_epi8(9));  // from 'A' & 0x0F up to 10
    const __m128i low_nibbles = held_in_register(_mm_set1_epi8(0x0F));
    const __m128i low_bytes = held_in_register(_mm_set1_epi16(0xFF));
    const __m128i zero_digit = held_in_register(_mm_set1_epi8('0'));
    const __m128i nine = held_in_register(_mm_set1_epi8(9));
    const __m128i letter_gap = held_in_register(_mm_set1_epi8('A' - '0' - 10));
    const __m128i line_feed = held_in_register(_mm_set1_epi8('\n'));
    const hex_table::kernel narrower{};  // for fields shorter than a step

    static constexpr bool HAS_WHOLE_RECORD_STEPS = true;
    static constexpr std::size_t DECODE_STEP = 16;  // characters per decode_step
    static constexpr std::size_t ENCODE_STEP = 16;  // bytes per encode_step
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD = DECODE_STEP - 1;

    // Decodes the 16 characters at text into the 8 bytes at bytes, meaningful for pairs of
    // digits only; returns the mask of characters that are capital digits, bit i for character i.
    unsigned decode_16(const char* text, unsigned char* bytes) const
    {
        __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        __m128i is_digit = _mm_cmplt_epi8(_mm_sub_epi8(chars, digit_start), digit_limit);
        __m128i is_letter = _mm_cmplt_epi8(_mm_sub_epi8(chars, letter_start), letter_limit);
        __m128i value =
            _mm_add_epi8(_mm_and_si128(chars, low_nibbles), _mm_and_si128(is_letter, letter_rise));
        // Each 16-bit lane holds the high digit's nibble in its low byte, the low digit's above.
        __m128i pairs = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
        pairs = _mm_and_si128(pairs, low_bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
    }

    // As decode_16, for 32 characters and 16 bytes.
    unsigned decode_32(const char* text, unsigned char* bytes) const
    {
        unsigned first = decode_16(text, bytes);
        return first | decode_16(text + DECODE_STEP, bytes + DECODE_STEP / 2) << DECODE_STEP;
    }

    // The mask of the line feeds among the 64 characters at text, bit i for character i.
    std::uint64_t line_feeds(const char* text) const
    {
        std::uint64_t found = 0;
        for (std::size_t step = 0; step < SEARCH_STEPS; ++step) {
            __m128i chars =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + DECODE_STEP * step));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, line_feed)));
            found |= std::uint64_t{mask} << (DECODE_STEP * step);
        }
        return found;
    }

    // The first line feed among the window characters at text, or nullptr, a step at a time.
    // Inline and free of calls, so that the loader's loop keeps its constants in registers.
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        for (std::size_t offset = 0; offset < window; offset += DECODE_STEP) {
            __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + offset));
            auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, line_feed)));
            if (found != 0) {
                std::size_t at = offset + static_cast<unsigned>(__builtin_ctz(found));
                return at < window ? text + at : nullptr;
            }
        }
        return nullptr;
    }

    __m128i ascii_of(__m128i nibbles) const
    {
        __m128i above_nine = _mm_cmpgt_epi8(nibbles, nine);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit),
                            _mm_and_si128(above_nine, letter_gap));
    }

    // The digits of the first 8 bytes of value, in order.
    __m128i low_digits(__m128i value) const
    {
        __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), low_nibbles);
        return ascii_of(_mm_unpacklo_epi8(high, _mm_and_si128(value, low_nibbles)));
    }

    // The decode and encode steps of fields of any length (see hex_field_loop.h).
    unsigned decode_step(const char* text, unsigned char* bytes) const
    {
        return decode_16(text, bytes);
    }

    void encode_step(const unsigned char* bytes, char* text) const
    {
        __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), low_nibbles);
        __m128i low = _mm_and_si128(value, low_nibbles);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), ascii_of(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + ENCODE_STEP),
                         ascii_of(_mm_unpackhi_epi8(high, low)));
    }

    // The address, high byte first, in the low bytes of a vector.
    static __m128i address_vector(std::uint32_t address)
    {
        return _mm_cvtsi32_si128(static_cast<int>(big_endian_order(address)));
    }

    // The sum of the 16 bytes of block and the bytes of address_bytes, whose upper 12 are zero.
    static unsigned sum_of(__m128i block, __m128i address_bytes)
    {
        __m128i zero = _mm_setzero_si128();
        __m128i halves =
            _mm_add_epi64(_mm_sad_epu8(block, zero), _mm_sad_epu8(address_bytes, zero));
        return static_cast<unsigned>(
            _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
    }

    // As the scalar kernel's.
    unsigned encode_record_fields(std::uint32_t address, const unsigned char* block,
                                  char* text) const
    {
        static_assert(RECORD_BLOCK_BYTES == ENCODE_STEP, "a block is one step");
        __m128i address_bytes = address_vector(address);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(text), low_digits(address_bytes));
        encode_step(block, text + DIGITS_PER_BYTE * ADDRESS_BYTES);
        return sum_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), address_bytes);
    }
};

}  // namespace hex_sse2
