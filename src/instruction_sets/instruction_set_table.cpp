// SPDX-License-Identifier: MIT
// The role loops around the table kernel, for every processor: the reference for the others.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion_outcome.h"
#include "in_order_conversion.h"
#include "in_order_conversion_late.h"
#include "instruction_set.h"
#include "instruction_set_in_order.h"
#include "instruction_set_list.h"
#include "instruction_set_load.h"
#include "instruction_set_write.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "record_format.h"
#include "s3_loader.h"
#include "step_inlining.h"

#include "target_region_begin.h"

#include "hex_kernel_table.h"
#include "instruction_set_from_kernel.h"

namespace {

constexpr instruction_set TABLE = make_instruction_set<hex_table::kernel>("table");

}  // namespace

#include "target_region_end.h"

const instruction_set* table_instruction_set()
{
    return &TABLE;
}
