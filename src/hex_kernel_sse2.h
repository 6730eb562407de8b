// The hex steps for SSE2, which every x86-64 processor has: 16 characters or bytes at a time.
#pragma once

#include <emmintrin.h>

#include "hex_kernel_scalar.h"

namespace hex_sse2 {

constexpr std::size_t DIGITS_STEP = 16;  // characters decoded per step
constexpr std::size_t BYTES_STEP = 16;   // bytes encoded per step

// Decodes 16 characters into 8 bytes; returns the mask of characters that are not capital
// digits, bit i for character i.
inline unsigned decode_step(const char* text, unsigned char* bytes)
{
    __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
    // Unsigned x <= limit as min(x, limit) == x; the subtraction wraps everything below the
    // range up high.
    __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    __m128i value = _mm_or_si128(_mm_and_si128(is_digit, digit),
                                 _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds the high digit's nibble in its low byte, the low digit's above.
    __m128i pairs = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
    pairs = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter))) & 0xFFFF;
}

inline __m128i ascii_of(__m128i nibbles)
{
    __m128i above_nine = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(above_nine, _mm_set1_epi8('A' - '0' - 10)));
}

inline void encode_step(const unsigned char* bytes, char* text)
{
    __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi8(0x0F));
    __m128i low = _mm_and_si128(value, _mm_set1_epi8(0x0F));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), ascii_of(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 2 * BYTES_STEP / 2),
                     ascii_of(_mm_unpackhi_epi8(high, low)));
}

// Runs step over [0, length) in strides of width; the last step ends at length, overlapping the
// one before rather than reading on. Stops at the first step that reports a nonzero mask and
// returns it with its offset; length must be at least width.
template <class Step>
inline unsigned overlapping_steps(std::size_t length, std::size_t width, std::size_t& offset,
                                  Step step)
{
    for (offset = 0;; offset += width) {
        if (offset + width > length)
            offset = length - width;
        unsigned mask = step(offset);
        if (mask != 0 || offset + width == length)
            return mask;
    }
}

struct kernel {
    static std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes)
    {
        if (digits < DIGITS_STEP)
            return hex_scalar::kernel::decode(text, digits, bytes);
        std::size_t offset;
        unsigned bad = overlapping_steps(digits, DIGITS_STEP, offset, [&](std::size_t at) {
            return decode_step(text + at, bytes + at / 2);
        });
        return bad == 0 ? digits / 2 : (offset + static_cast<unsigned>(__builtin_ctz(bad))) / 2;
    }

    static void encode(const unsigned char* bytes, std::size_t count, char* text)
    {
        if (count < BYTES_STEP) {
            hex_scalar::kernel::encode(bytes, count, text);
            return;
        }
        std::size_t offset;
        overlapping_steps(count, BYTES_STEP, offset, [&](std::size_t at) {
            encode_step(bytes + at, text + 2 * at);
            return 0u;
        });
    }
};

}  // namespace hex_sse2
