// The hex steps for AVX2: 32 characters decoded, or 16 bytes encoded, at a time. Include it only
// inside a region compiled for AVX2, after every header shared with other files.
#pragma once

#include <immintrin.h>

namespace hex_avx2 {

constexpr std::size_t DIGITS_STEP = 32;
constexpr std::size_t BYTES_STEP = 16;

inline unsigned decode_step(const char* text, unsigned char* bytes)
{
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    __m256i digit = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
    __m256i letter = _mm256_sub_epi8(chars, _mm256_set1_epi8('A'));
    __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    __m256i value =
        _mm256_or_si256(_mm256_and_si256(is_digit, digit),
                        _mm256_and_si256(is_letter, _mm256_add_epi8(letter, _mm256_set1_epi8(10))));
    __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(value, 4), _mm256_srli_epi16(value, 8));
    pairs = _mm256_and_si256(pairs, _mm256_set1_epi16(0xFF));
    // The pack works within each 128-bit half; the permutation joins the halves' results.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)));
}

// Widening each byte to 16 bits puts its two digits side by side in the right order.
inline void encode_step(const unsigned char* bytes, char* text)
{
    __m256i value =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    __m256i nibbles = _mm256_or_si256(
        _mm256_srli_epi16(value, 4),
        _mm256_slli_epi16(_mm256_and_si256(value, _mm256_set1_epi16(0x0F)), 8));
    __m256i above_nine = _mm256_cmpgt_epi8(nibbles, _mm256_set1_epi8(9));
    __m256i ascii =
        _mm256_add_epi8(_mm256_add_epi8(nibbles, _mm256_set1_epi8('0')),
                        _mm256_and_si256(above_nine, _mm256_set1_epi8('A' - '0' - 10)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), ascii);
}

// The last step ends at the end of the field, overlapping the one before rather than reading on.
struct kernel {
    static std::size_t decode(const char* text, std::size_t digits, unsigned char* bytes)
    {
        if (digits < DIGITS_STEP)
            return hex_sse2::kernel::decode(text, digits, bytes);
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

    static void encode(const unsigned char* bytes, std::size_t count, char* text)
    {
        if (count < BYTES_STEP) {
            hex_scalar::kernel::encode(bytes, count, text);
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
