// SPDX-License-Identifier: MIT
// The role loops around the plain kernel, for every processor: the reference for the others.
#include "instruction_set.h"

#include "hex_kernel_table.h"
#include "instruction_set_from_kernel.h"

namespace {

constexpr instruction_set SCALAR = make_instruction_set<hex_scalar::kernel>("scalar");

}  // namespace

const instruction_set* scalar_instruction_set()
{
    return &SCALAR;
}
