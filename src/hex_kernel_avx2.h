// The hex steps for AVX2: 32 characters decoded, or 16 bytes encoded, at a time. Include it only
// inside a region compiled for AVX2, after every header shared with other files.
#pragma once

#include <immintrin.h>

namespace hex_avx2 {

constexpr std::size_t DIGITS_STEP = 32;
constexpr std::size_t BYTES_STEP = 16;

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline __m256i kept(__m256i value)
{
    __asm__("" : "+x"(value));
    return value;
}

struct kernel {
    // Written out, since a constructor that the compiler supplies would not be compiled for AVX2.
    kernel()
        : zero_digit(kept(_mm256_set1_epi8('0'))), letter_a(kept(_mm256_set1_epi8('A'))),
          nine(kept(_mm256_set1_epi8(9))), five(kept(_mm256_set1_epi8(5))),
          ten(kept(_mm256_set1_epi8(10))), low_bytes(kept(_mm256_set1_epi16(0xFF))),
          low_nibbles(kept(_mm256_set1_epi16(0x0F))),
          letter_gap(kept(_mm256_set1_epi8('A' - '0' - 10)))
    {
    }

    const __m256i zero_digit;
    const __m256i letter_a;
    const __m256i nine;
    const __m256i five;
    const __m256i ten;
    const __m256i low_bytes;
    const __m256i low_nibbles;
    const __m256i letter_gap;
    const hex_sse2::kernel sse2;

    unsigned decode_step(const char* text, unsigned char* bytes) const
    {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        __m256i digit = _mm256_sub_epi8(chars, zero_digit);
        __m256i letter = _mm256_sub_epi8(chars, letter_a);
        __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, nine), digit);
        __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, five), letter);
        __m256i value = _mm256_or_si256(_mm256_and_si256(is_digit, digit),
                                        _mm256_and_si256(is_letter, _mm256_add_epi8(letter, ten)));
        __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(value, 4), _mm256_srli_epi16(value, 8));
        pairs = _mm256_and_si256(pairs, low_bytes);
        // The pack works within each 128-bit half; the permutation joins the halves' results.
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
        return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)));
    }

    // Widening each byte to 16 bits puts its two digits side by side in the right order.
    void encode_step(const unsigned char* bytes, char* text) const
    {
        __m256i value =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        __m256i nibbles =
            _mm256_or_si256(_mm256_srli_epi16(value, 4),
                            _mm256_slli_epi16(_mm256_and_si256(value, low_nibbles), 8));
        __m256i above_nine = _mm256_cmpgt_epi8(nibbles, nine);
        __m256i ascii = _mm256_add_epi8(_mm256_add_epi8(nibbles, zero_digit),
                                        _mm256_and_si256(above_nine, letter_gap));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), ascii);
    }

    // The last step ends at the end of the field, overlapping the one before rather than
    // reading on.
    std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes) const
    {
        if (digits < DIGITS_STEP)
            return sse2.decode(text, digits, bytes);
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
            sse2.scalar.encode(bytes, count, text);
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

}  // namespace hex_avx2
