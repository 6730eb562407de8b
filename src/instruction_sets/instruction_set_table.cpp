// SPDX-License-Identifier: MIT
// The role loops around the table kernel, for every processor: the reference for the others.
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
#include "instruction_sets/instruction_set_list.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"

#include "kernels/target_region_begin.h"

#include "instruction_sets/instruction_set_from_kernel.h"
#include "kernels/hex_kernel_table.h"

namespace {

constexpr instruction_set TABLE = make_instruction_set<hex_table::kernel>("table");

}  // namespace

#include "kernels/target_region_end.h"

const instruction_set* table_instruction_set()
{
    return &TABLE;
}
