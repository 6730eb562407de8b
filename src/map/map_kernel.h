// SPDX-License-Identifier: MIT
// The kernel that the map's pass runs the loader's steps around.
#pragma once

#include "kernels/hex_kernel_table.h"

#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)
#include "kernels/hex_kernel_sse2.h"
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                           \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)
#include "kernels/hex_kernel_neon.h"
#endif

// The kernel of the map's pass: the SIMD one that every processor of its kind runs, so that it
// needs no target region of its own, and the table one elsewhere. The loader's loops run around
// it as they run around every instruction set's.
#if defined(__x86_64__) && !defined(S3NORM_NO_SIMD)
using map_kernel = hex_sse2::kernel;
#elif defined(__aarch64__) && defined(__BYTE_ORDER__) &&                                           \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(S3NORM_NO_SIMD)
using map_kernel = hex_neon::kernel;
#else
using map_kernel = hex_table::kernel;
#endif
