// SPDX-License-Identifier: MIT
// The role loops around the SSE2 kernel, which every x86-64 processor runs.
#include "instruction_sets/instruction_set_list.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>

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
#include "kernels/hex_kernel_sse2.h"

namespace {

constexpr instruction_set SSE2 = make_instruction_set<hex_sse2::kernel>("sse2");

}  // namespace

#include "kernels/target_region_end.h"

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
