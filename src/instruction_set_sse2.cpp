// SPDX-License-Identifier: MIT
// The hex codec for SSE2, which every x86-64 processor has.
#include "instruction_set.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include "s3_loader_loop.h"
#include "hex_kernel_sse2.h"

namespace {

constexpr hex_codec SSE2_CODEC = loops::make_hex_codec<hex_sse2::kernel>("sse2");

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
