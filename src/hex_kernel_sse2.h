// The hex steps for SSE2, which every x86-64 processor has: 16 characters or bytes at a time.
#pragma once

#include <emmintrin.h>

#include "hex_kernel_scalar.h"

namespace hex_sse2 {

constexpr std::size_t DIGITS_STEP = 16;  // characters decoded per step
constexpr std::size_t BYTES_STEP = 16;   // bytes encoded per step

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline __m128i kept(__m128i value)
{
    __asm__("" : "+x"(value));
    return value;
}

struct kernel {
    const __m128i zero_digit = kept(_mm_set1_epi8('0'));
    const __m128i letter_a = kept(_mm_set1_epi8('A'));
    const __m128i nine = kept(_mm_set1_epi8(9));
    const __m128i five = kept(_mm_set1_epi8(5));
    const __m128i ten = kept(_mm_set1_epi8(10));
    const __m128i low_bytes = kept(_mm_set1_epi16(0xFF));
    const __m128i low_nibbles = kept(_mm_set1_epi8(0x0F));
    const __m128i letter_gap = kept(_mm_set1_epi8('A' - '0' - 10));
    const hex_scalar::kernel scalar{};

    // Decodes 16 characters into 8 bytes; returns the mask of characters that are not capital
    // digits, bit i for character i.
    unsigned decode_step(const char* text, unsigned char* bytes) const
    {
        __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        __m128i digit = _mm_sub_epi8(chars, zero_digit);
        __m128i letter = _mm_sub_epi8(chars, letter_a);
        // Unsigned x <= limit as min(x, limit) == x; the subtraction wraps everything below
        // the range up high.
        __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit);
        __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
        __m128i value = _mm_or_si128(_mm_and_si128(is_digit, digit),
                                     _mm_and_si128(is_letter, _mm_add_epi8(letter, ten)));
        // Each 16-bit lane holds the high digit's nibble in its low byte, the low digit's above.
        __m128i pairs = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
        pairs = _mm_and_si128(pairs, low_bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter))) &
               0xFFFF;
    }

    __m128i ascii_of(__m128i nibbles) const
    {
        __m128i above_nine = _mm_cmpgt_epi8(nibbles, nine);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit),
                            _mm_and_si128(above_nine, letter_gap));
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

    // The last step ends at the end of the field, overlapping the one before rather than
    // reading on.
    std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes) const
    {
        if (digits < DIGITS_STEP)
            return scalar.decode(text, digits, bytes);
        for (std::size_t offset = 0;; offset += DIGITS_STEP) {
            if (offset + DIGITS_STEP > digits)
                offset = digits - DIGITS_STEP;
            unsigned bad = decode_step(text + offset, bytes + offset / 2);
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
