// SPDX-License-Identifier: MIT
// The plain hex codec, for every processor.
#include "instruction_set.h"
#include "s3_loader_loop.h"
#include "hex_kernel_scalar.h"

namespace {

constexpr hex_codec SCALAR_CODEC = loops::make_hex_codec<hex_scalar::kernel>("scalar");

}  // namespace

const hex_codec* scalar_hex_codec()
{
    return &SCALAR_CODEC;
}
