// SPDX-License-Identifier: MIT
// The role loops around the table kernel, for every processor: the reference for the others.
#include "instruction_sets/instruction_set_before_region.h"

#include "instruction_sets/target_region_begin.h"

#include "instruction_sets/instruction_set_maker.h"
#include "kernels/hex_kernel_table.h"

namespace {

constexpr instruction_set TABLE = make_instruction_set<hex_table::kernel>("table");

}  // namespace

#include "instruction_sets/target_region_end.h"

const instruction_set* table_instruction_set()
{
    return &TABLE;
}
