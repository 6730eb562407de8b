// SPDX-License-Identifier: MIT
// The role loops around the NEON kernel, which every 64-bit ARM processor runs, so it needs no
// target of its own and no look at the processor. Left out of big-endian builds, whose lanes
// the kernel's masks do not read in memory's order.
#include "instruction_sets/instruction_set_list.h"

#if defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                             \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)

#include <arm_neon.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion/conversion_outcome.h"
#include "conversion/in_order_conversion.h"
#include "conversion/in_order_conversion_late.h"
#include "conversion/instruction_set.h"
#include "conversion/instruction_set_in_order.h"
#include "conversion/instruction_set_load.h"
#include "conversion/instruction_set_write.h"
#include "conversion/memory_image.h"
#include "conversion/piece_reader.h"
#include "conversion/s3_loader.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

#include "kernels/target_region_begin.h"

#include "instruction_sets/instruction_set_from_kernel.h"
#include "kernels/hex_kernel_neon.h"

namespace {

constexpr instruction_set NEON = make_instruction_set<hex_neon::kernel>("neon");

}  // namespace

#include "kernels/target_region_end.h"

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
