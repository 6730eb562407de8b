// SPDX-License-Identifier: MIT
// The hex steps for AVX2: 32 characters decoded, or 16 bytes encoded, at a time. Include it only
// inside a region compiled for AVX2 (target_region_begin.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "kernels/hex_kernel_sse2.h"
#include "kernels/record_format.h"

namespace hex_avx2 {

// Hides a constant from the optimiser, which would otherwise build it anew on every line rather
// than keep it in a register for the whole loop.
inline __m256i held_in_register(__m256i value)
{
    __asm__("" : "+x"(value));
    return value;
}

struct kernel {
    // Written out, since a constructor that the compiler supplies would not be compiled for AVX2.
    kernel()
        : digit_start(held_in_register(_mm256_set1_epi8(static_cast<char>('0' + 0x80)))),
          digit_limit(held_in_register(_mm256_set1_epi8(static_cast<char>(10 - 0x80)))),
          letter_start(held_in_register(_mm256_set1_epi8(static_cast<char>('A' + 0x80)))),
          letter_limit(held_in_register(_mm256_set1_epi8(static_cast<char>(6 - 0x80)))),
          letter_rise(held_in_register(_mm256_set1_epi8(9))),
          low_nibbles(held_in_register(_mm256_set1_epi8(0x0F))),
          nibble_weights(held_in_register(_mm256_set1_epi16(0x0110))),
          digit_table(held_in_register(_mm256_setr_epi8(
              '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', '0',
              '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'))),
          line_feed(held_in_register(_mm256_set1_epi8('\n')))
    {
    }

    // The classes and values as in the SSE2 kernel.
    const __m256i digit_start;
    const __m256i digit_limit;
    const __m256i letter_start;
    const __m256i letter_limit;
    const __m256i letter_rise;
    const __m256i low_nibbles;
    const __m256i nibble_weights;  // the high digit times 16 plus the low one, per pair
    const __m256i digit_table;     // the digit of each nibble, in each 128-bit half
    const __m256i line_feed;
    const hex_sse2::kernel narrower;  // for fields shorter than a step

    static constexpr bool HAS_WHOLE_RECORD_STEPS = true;
    static constexpr std::size_t DECODE_STEP = 32;  // characters per decode_step
    static constexpr std::size_t ENCODE_STEP = 16;  // bytes per encode_step
    static constexpr std::size_t LINE_FEED_SEARCH_OVERREAD =
        hex_sse2::kernel::LINE_FEED_SEARCH_OVERREAD;

    // The 16-bit pair values of the 32 characters at text, meaningful for pairs of digits only;
    // sets digits to the mask of the characters that are capital digits, bit i for character i.
    __m256i pair_values(const char* text, std::uint64_t& digits) const
    {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        __m256i is_digit = _mm256_cmpgt_epi8(digit_limit, _mm256_sub_epi8(chars, digit_start));
        __m256i is_letter = _mm256_cmpgt_epi8(letter_limit, _mm256_sub_epi8(chars, letter_start));
        __m256i value = _mm256_add_epi8(_mm256_and_si256(chars, low_nibbles),
                                        _mm256_and_si256(is_letter, letter_rise));
        digits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)));
        return _mm256_maddubs_epi16(value, nibble_weights);
    }

    // Decodes 32 characters into 16 bytes; returns the mask of the characters that are capital
    // digits.
    unsigned decode_32(const char* text, unsigned char* bytes) const
    {
        std::uint64_t digits;
        __m256i pairs = pair_values(text, digits);
        // The pack works within each 128-bit half; the permutation joins the halves' results.
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
        return static_cast<unsigned>(digits);
    }

    // As the SSE2 kernel's, from the low half of pair_values: reads 32 characters at text, which
    // the loader's window always holds where it decodes a record's header.
    unsigned decode_16(const char* text, unsigned char* bytes) const
    {
        std::uint64_t digits;
        __m128i pairs = _mm256_castsi256_si128(pair_values(text, digits));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
        return static_cast<unsigned>(digits & 0xFFFF);
    }

    // As the SSE2 kernel's, in two steps.
    std::uint64_t line_feeds(const char* text) const
    {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + DECODE_STEP));
        auto first_found =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, line_feed)));
        auto second_found =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, line_feed)));
        return first_found | std::uint64_t{second_found} << DECODE_STEP;
    }

    // As the SSE2 kernel's: a piece is searched once, where a wider step would find no more.
    const char* find_line_feed(const char* text, std::size_t window) const
    {
        return narrower.find_line_feed(text, window);
    }

    // The 32 digits of the 16 bytes of value. Widening each byte to 16 bits puts its two digits
    // side by side in the right order.
    __m256i digits_of(__m128i value) const
    {
        __m256i wide = _mm256_cvtepu8_epi16(value);
        __m256i nibbles = _mm256_and_si256(
            _mm256_or_si256(_mm256_srli_epi16(wide, 4), _mm256_slli_epi16(wide, 8)), low_nibbles);
        return _mm256_shuffle_epi8(digit_table, nibbles);
    }

    // The decode and encode steps of fields of any length (see hex_field_loop.h).
    unsigned decode_step(const char* text, unsigned char* bytes) const
    {
        return decode_32(text, bytes);
    }

    void encode_step(const unsigned char* bytes, char* text) const
    {
        __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), digits_of(value));
    }

    // As the scalar kernel's.
    unsigned encode_record_fields(std::uint32_t address, const unsigned char* block,
                                  char* text) const
    {
        __m128i address_bytes = hex_sse2::kernel::address_vector(address);
        __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(text),
                         _mm256_castsi256_si128(digits_of(address_bytes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + DIGITS_PER_BYTE * ADDRESS_BYTES),
                            digits_of(value));
        return hex_sse2::kernel::sum_of(value, address_bytes);
    }
};

}  // namespace hex_avx2
