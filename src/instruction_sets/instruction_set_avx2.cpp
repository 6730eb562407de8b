// SPDX-License-Identifier: MIT
// The role loops around the AVX2 kernel, compiled for AVX2 by a target region and chosen only
// where the processor reports AVX2. On Windows, where MinGW's GCC keeps the stack aligned to 16
// bytes only, CMake has the assembler make every aligned vector move an unaligned one, and the
// build checks the program for aligned 32-byte moves to or from the stack.
#include "instruction_sets/instruction_set_list.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include <immintrin.h>

#include "instruction_sets/instruction_set_before_region.h"
#include "kernels/hex_kernel_sse2.h"

#define S3NORM_REGION_TARGET "avx2"
#include "instruction_sets/target_region_begin.h"

#include "instruction_sets/instruction_set_maker.h"
#include "kernels/hex_kernel_avx2.h"

namespace {

constexpr instruction_set AVX2 = make_instruction_set<hex_avx2::kernel>("avx2");

}  // namespace

#include "instruction_sets/target_region_end.h"

const instruction_set* avx2_instruction_set()
{
    return __builtin_cpu_supports("avx2") ? &AVX2 : nullptr;
}

#else

const instruction_set* avx2_instruction_set()
{
    return nullptr;
}

#endif
