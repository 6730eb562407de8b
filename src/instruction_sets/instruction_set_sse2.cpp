// SPDX-License-Identifier: MIT
// The role loops around the SSE2 kernel, which every x86-64 processor runs.
#include "instruction_set_list.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>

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

#include "hex_kernel_sse2.h"
#include "instruction_set_from_kernel.h"

namespace {

constexpr instruction_set SSE2 = make_instruction_set<hex_sse2::kernel>("sse2");

}  // namespace

#include "target_region_end.h"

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
