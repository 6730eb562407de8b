// The hex codec for SSE2, which every x86-64 processor has: 16 characters or bytes per step.
#include "hex_codec.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include <emmintrin.h>

namespace {

constexpr std::size_t DIGITS_STEP = 16;  // characters decoded per step
constexpr std::size_t BYTES_STEP = 16;   // bytes encoded per step

// The nibble of each character of chars at value, with the characters that are not capital
// digits flagged in the returned mask, bit i for character i.
unsigned nibbles_of(__m128i chars, __m128i& value)
{
    __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
    // Unsigned x <= limit as min(x, limit) == x; the subtraction wraps everything below the
    // range up high.
    __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    value = _mm_or_si128(_mm_and_si128(is_digit, digit),
                         _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter))) & 0xFFFF;
}

// Decodes 16 characters into 8 bytes; returns the mask of characters that are not digits.
unsigned decode_step(const char* text, unsigned char* bytes)
{
    __m128i value;
    unsigned bad = nibbles_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), value);
    // Each 16-bit lane holds the high digit's nibble in its low byte, the low digit's above.
    __m128i pairs = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
    pairs = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(pairs, pairs));
    return bad;
}

std::size_t decode_sse2(const char* text, std::size_t digits, unsigned char* bytes)
{
    if (digits < DIGITS_STEP)
        return scalar_hex_codec()->decode(text, digits, bytes);
    // The last step ends at the last digit, overlapping the one before rather than reading on.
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

__m128i ascii_of(__m128i nibbles)
{
    __m128i above_nine = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(above_nine, _mm_set1_epi8('A' - '0' - 10)));
}

void encode_step(const unsigned char* bytes, char* text)
{
    __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), _mm_set1_epi8(0x0F));
    __m128i low = _mm_and_si128(value, _mm_set1_epi8(0x0F));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), ascii_of(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + BYTES_STEP),
                     ascii_of(_mm_unpackhi_epi8(high, low)));
}

void encode_sse2(const unsigned char* bytes, std::size_t count, char* text)
{
    if (count < BYTES_STEP) {
        scalar_hex_codec()->encode(bytes, count, text);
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

constexpr hex_codec SSE2_CODEC = {"sse2", decode_sse2, encode_sse2};

}  // namespace

const hex_codec* sse2_hex_codec()
{
    return &SSE2_CODEC;
}

#else

const hex_codec* sse2_hex_codec()
{
    return nullptr;
}

#endif
