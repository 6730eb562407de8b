// SPDX-License-Identifier: MIT
// Decoding and encoding fields of any length in a SIMD kernel's steps. The last step ends at the
// end of the field, overlapping the one before rather than reading on, and a field shorter than
// one step goes to the kernel's narrower one. Each instruction set's file includes this inside
// its own target region, so that the steps inline into these loops, hence the unnamed namespace.
#pragma once

#include <cstddef>

#include "kernels/hex_kernel_table.h"
#include "kernels/step_inlining.h"

// NOLINTBEGIN(cert-dcl59-cpp)
namespace {

// Turns the digits characters at text (an even number) into digits / 2 bytes at bytes, and
// returns how many leading pairs were both capital digits; only those bytes are meaningful.
// Reads no further than text + digits, writes no further than bytes + digits / 2. Inline, as
// the kernel's steps, since the loader runs it for every line that it checks piece by piece.
S3NORM_LOOP_STEP std::size_t decode_field(const hex_table::kernel& kernel, const char* text,
                                          std::size_t digits, unsigned char* bytes)
{
    return kernel.decode(text, digits, bytes);
}

template <class Kernel>
S3NORM_LOOP_STEP std::size_t decode_field(const Kernel& kernel, const char* text,
                                          std::size_t digits, unsigned char* bytes)
{
    constexpr std::size_t STEP = Kernel::DECODE_STEP;
    constexpr unsigned STEP_DIGITS = STEP < 32 ? (1U << STEP) - 1 : ~0U;
    if (digits < STEP)
        return decode_field(kernel.narrower, text, digits, bytes);
    for (std::size_t offset = 0;; offset += STEP) {
        if (offset + STEP > digits)
            offset = digits - STEP;
        unsigned bad = ~kernel.decode_step(text + offset, bytes + offset / 2) & STEP_DIGITS;
        if (bad != 0)
            return (offset + static_cast<unsigned>(__builtin_ctz(bad))) / 2;
        if (offset + STEP == digits)
            return digits / 2;
    }
}

// Writes the two capital digits of each of count bytes to text, high digit first.
inline void encode_field(const hex_table::kernel& kernel, const unsigned char* bytes,
                         std::size_t count, char* text)
{
    kernel.encode(bytes, count, text);
}

template <class Kernel>
void encode_field(const Kernel& kernel, const unsigned char* bytes, std::size_t count, char* text)
{
    constexpr std::size_t STEP = Kernel::ENCODE_STEP;
    if (count < STEP) {
        encode_field(kernel.narrower, bytes, count, text);
        return;
    }
    for (std::size_t offset = 0;; offset += STEP) {
        if (offset + STEP > count)
            offset = count - STEP;
        kernel.encode_step(bytes + offset, text + DIGITS_PER_BYTE * offset);
        if (offset + STEP == count)
            return;
    }
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp)
