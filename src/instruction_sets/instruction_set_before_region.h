// SPDX-License-Identifier: MIT
// Everything that the headers inside a target region include (the role loops and
// instruction_set_maker.h), for an instruction set's file to include before it opens its
// region, so that none of it is compiled for the region's target. A kernel's own headers, as its
// intrinsics, come beside this in the set's file. include_rules fails where this falls short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conversion/block_writer.h"
#include "conversion/in_order_conversion.h"
#include "conversion/late_record_patch.h"
#include "conversion/line_reader.h"
#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"
#include "conversion/s3_loader.h"
#include "instruction_sets/instruction_set.h"
#include "instruction_sets/instruction_set_list.h"
#include "kernels/hex_kernel_table.h"
#include "kernels/record_format.h"
#include "kernels/step_inlining.h"
