// SPDX-License-Identifier: MIT
// The role loops around the NEON kernel, which every 64-bit ARM processor runs, so it needs no
// target of its own and no look at the processor. Left out of big-endian builds, whose lanes
// the kernel's masks do not read in memory's order.
#include "instruction_set_list.h"

#if defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                             \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)

#include <arm_neon.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion_outcome.h"
#include "hex_kernel_table.h"
#include "in_order_conversion.h"
#include "in_order_conversion_late.h"
#include "instruction_set.h"
#include "instruction_set_in_order.h"
#include "instruction_set_load.h"
#include "instruction_set_write.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "record_format.h"
#include "s3_loader.h"
#include "step_inlining.h"

#include "target_region_begin.h"

#include "hex_kernel_neon.h"
#include "instruction_set_from_kernel.h"

namespace {

constexpr instruction_set NEON = make_instruction_set<hex_neon::kernel>("neon");

}  // namespace

#include "target_region_end.h"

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
