// SPDX-License-Identifier: MIT
// The hex codec for AVX2, compiled for AVX2 by a target region and chosen only where the
// processor reports AVX2. Left out of Windows builds: MinGW's GCC keeps the stack aligned to 16
// bytes there and can spill 32-byte registers to misaligned slots.
#include "instruction_set.h"

#if defined(__x86_64__) && !defined(_WIN32) && !defined(S3NORM_NO_SIMD)

// Everything shared with other files comes first, so that none of it is compiled for AVX2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>

#include "hex_kernel_scalar.h"
#include "hex_kernel_sse2.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
// The note that 32-byte vectors pass differently without AVX concerns only calls between AVX2
// code and other code, and no vector crosses between them here: all of it is private to this
// file and runs only once the chooser has seen AVX2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "s3_loader_loop.h"
#include "hex_kernel_avx2.h"

namespace {

constexpr hex_codec AVX2_CODEC = loops::make_hex_codec<hex_avx2::kernel>("avx2");

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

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
