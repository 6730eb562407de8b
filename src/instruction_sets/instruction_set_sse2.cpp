// SPDX-License-Identifier: MIT
// The role loops around the SSE2 kernel, which every x86-64 processor runs.
#include "instruction_sets/instruction_set_list.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include <emmintrin.h>

#include "instruction_sets/instruction_set_before_region.h"

#include "instruction_sets/target_region_begin.h"

#include "instruction_sets/instruction_set_maker.h"
#include "kernels/hex_kernel_sse2.h"

namespace {

constexpr instruction_set SSE2 = make_instruction_set<hex_sse2::kernel>("sse2");

}  // namespace

#include "instruction_sets/target_region_end.h"

const instruction_set* sse2_instruction_set()
{
    return &SSE2;
}

#else

const instruction_set* sse2_instruction_set()
{
    return nullptr;
}

#endif
