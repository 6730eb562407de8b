// SPDX-License-Identifier: MIT
// The role loops around the NEON kernel, which every 64-bit ARM processor runs, so it needs no
// target of its own and no look at the processor. Left out of big-endian builds, whose lanes
// the kernel's masks do not read in memory's order.
#include "instruction_sets/instruction_set_list.h"

#if defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                             \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)

#include <arm_neon.h>

#include "instruction_sets/instruction_set_before_region.h"

#include "instruction_sets/target_region_begin.h"

#include "instruction_sets/instruction_set_maker.h"
#include "kernels/hex_kernel_neon.h"

namespace {

constexpr instruction_set NEON = make_instruction_set<hex_neon::kernel>("neon");

}  // namespace

#include "instruction_sets/target_region_end.h"

const instruction_set* neon_instruction_set()
{
    return &NEON;
}

#else

const instruction_set* neon_instruction_set()
{
    return nullptr;
}

#endif
