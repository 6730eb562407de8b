// The hex codec for AVX2: 32 characters decoded, or 16 bytes encoded, per step. Compiled for
// AVX2 through target attributes and used only where the processor reports AVX2. Left out of
// Windows builds: MinGW's GCC assumes a 16-byte aligned stack there and can spill 32-byte
// registers to misaligned slots.
#include "hex_codec.h"

#if defined(__x86_64__) && !defined(_WIN32) && !defined(S3NORM_NO_SIMD)

#include <immintrin.h>

#define S3NORM_AVX2 __attribute__((target("avx2")))

namespace {

constexpr std::size_t DIGITS_STEP = 32;
constexpr std::size_t BYTES_STEP = 16;

S3NORM_AVX2 unsigned decode_step(const char* text, unsigned char* bytes)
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

S3NORM_AVX2 std::size_t decode_avx2(const char* text, std::size_t digits, unsigned char* bytes)
{
    if (digits < DIGITS_STEP)
        return sse2_hex_codec()->decode(text, digits, bytes);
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

// Widening each byte to 16 bits puts its two digits side by side in the right order.
S3NORM_AVX2 void encode_step(const unsigned char* bytes, char* text)
{
    __m256i value = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    __m256i nibbles =
        _mm256_or_si256(_mm256_srli_epi16(value, 4),
                        _mm256_slli_epi16(_mm256_and_si256(value, _mm256_set1_epi16(0x0F)), 8));
    __m256i above_nine = _mm256_cmpgt_epi8(nibbles, _mm256_set1_epi8(9));
    __m256i ascii = _mm256_add_epi8(_mm256_add_epi8(nibbles, _mm256_set1_epi8('0')),
                                    _mm256_and_si256(above_nine, _mm256_set1_epi8('A' - '0' - 10)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), ascii);
}

S3NORM_AVX2 void encode_avx2(const unsigned char* bytes, std::size_t count, char* text)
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

constexpr hex_codec AVX2_CODEC = {"avx2", decode_avx2, encode_avx2};

}  // namespace

const hex_codec* avx2_hex_codec()
{
    return __builtin_cpu_supports("avx2") ? &AVX2_CODEC : nullptr;
}

#else

const hex_codec* avx2_hex_codec()
{
    return nullptr;
}

#endif
