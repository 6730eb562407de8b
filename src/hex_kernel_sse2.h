// SPDX-License-Identifier: MIT
// The hex steps for SSE2, which every x86-64 processor has: 16 characters or bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "hex_kernel_scalar.h"

namespace hex_sse2 {

constexpr std::size_t DIGITS_STEP = 16;  // characters decoded per step
constexpr std::size_t BYTES_STEP = 16;   // bytes encoded per step
constexpr std::size_t SEARCH_STEPS = 4;  // steps per search for line feeds

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline __m128i kept(__m128i value)
{
    __asm__("" : "+x"(value));
    return value;
}

struct kernel {
    // A character minus the start of a range, moved down by 0x80, is below the limit (as a
    // signed byte) exactly when the character lies in the range.
    const __m128i digit_start = kept(_mm_set1_epi8(static_cast<char>('0' + 0x80)));
    const __m128i digit_limit = kept(_mm_set1_epi8(static_cast<char>(10 - 0x80)));
    const __m128i letter_start = kept(_mm_set1_epi8(static_cast<char>('A' + 0x80)));
    const __m128i letter_limit = kept(_mm_set1_epi8(static_cast<char>(6 - 0x80)));
    const __m128i letter_rise = kept(_mm_set1_epi8(9));  // from 'A' & 0x0F up to 10
    const __m128i low_nibbles = kept(_mm_set1_epi8(0x0F));
    const __m128i low_bytes = kept(_mm_set1_epi16(0xFF));
    const __m128i zero_digit = kept(_mm_set1_epi8('0'));
    const __m128i nine = kept(_mm_set1_epi8(9));
    const __m128i letter_gap = kept(_mm_set1_epi8('A' - '0' - 10));
    const __m128i line_feed = kept(_mm_set1_epi8('\n'));
    const hex_scalar::kernel scalar{};

    static constexpr bool SCANS_LINES = true;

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
        return first | decode_16(text + DIGITS_STEP, bytes + DIGITS_STEP / 2) << DIGITS_STEP;
    }

    // The mask of the line feeds among the 64 characters at text, bit i for character i.
    std::uint64_t line_feeds(const char* text) const
    {
        std::uint64_t found = 0;
        for (std::size_t step = 0; step < SEARCH_STEPS; ++step) {
            __m128i chars =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + DIGITS_STEP * step));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, line_feed)));
            found |= std::uint64_t{mask} << (DIGITS_STEP * step);
        }
        return found;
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

    void encode_step(const unsigned char* bytes, char* text) const
    {
        __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), low_nibbles);
        __m128i low = _mm_and_si128(value, low_nibbles);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), ascii_of(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + BYTES_STEP),
                         ascii_of(_mm_unpackhi_epi8(high, low)));
    }

    // The address, high byte first, in the low bytes of a vector.
    static __m128i address_vector(std::uint32_t address)
    {
        return _mm_cvtsi32_si128(static_cast<int>(hex_scalar::big_endian_order(address)));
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
        static_assert(hex_scalar::RECORD_BLOCK_BYTES == BYTES_STEP, "a block is one step");
        __m128i address_bytes = address_vector(address);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(text), low_digits(address_bytes));
        encode_step(block, text + hex_scalar::DIGITS_PER_BYTE * hex_scalar::ADDRESS_BYTES);
        return sum_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), address_bytes);
    }

    // The last step ends at the end of the field, overlapping the one before rather than
    // reading on.
    std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes) const
    {
        if (digits < DIGITS_STEP)
            return scalar.decode(text, digits, bytes);
        for (std::size_t offset = 0;; offset += DIGITS_STEP) {
            if (offset + DIGITS_STEP > digits)
                offset = digits - DIGITS_STEP;
            unsigned bad = ~decode_16(text + offset, bytes + offset / 2) & 0xFFFF;
            if (bad != 0)
                return (offset + static_cast<unsigned>(__builtin_ctz(bad))) / 2;
            if (offset + DIGITS_STEP == digits)
                return digits / 2;
        }
    }

    void encode(const unsigned char* bytes, std::size_t count, char* text) const
    {
        if (count < BYTES_STEP) {
            scalar.encode(bytes, count, text);
            return;
        }
        for (std::size_t offset = 0;; offset += BYTES_STEP) {
            if (offset + BYTES_STEP > count)
                offset = count - BYTES_STEP;
            encode_step(bytes + offset, text + 2 * offset);
            if (offset + BYTES_STEP == count)
                return;
        }
    }
};

}  // namespace hex_sse2
