// SPDX-License-Identifier: MIT
// Opens an instruction set's target region; target_region_end.h closes it. A file that builds
// an instruction set defines S3NORM_REGION_TARGET to the compiler's name of its target where the
// set needs more than the build's own (as "avx2"), includes every header that the region's
// headers include (instruction_sets/instruction_set_before_region.h gathers them), then this one,
// then only its own kernel, the role loops (*_loop.h) and instruction_set_maker.h, whose code
// lies in unnamed namespaces, then the end. Nothing shared is first included inside a region, so
// that no code of other files is compiled for its target; cmake/check-includes.py holds every file
// to that. No include guard: each instruction set's file opens one region.
#if defined(S3NORM_TARGET_REGION_OPEN)
#error "a target region is open already"
#endif
#define S3NORM_TARGET_REGION_OPEN

#if defined(S3NORM_REGION_TARGET)
#define S3NORM_REGION_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define S3NORM_REGION_PUSH(isa)                                                                    \
    S3NORM_REGION_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
S3NORM_REGION_PUSH(S3NORM_REGION_TARGET)
#else
#define S3NORM_REGION_PUSH(isa) S3NORM_REGION_PRAGMA(GCC target(isa))
#pragma GCC push_options
S3NORM_REGION_PUSH(S3NORM_REGION_TARGET)
// The note that wide vectors pass differently without the target's registers concerns only
// calls between the region's code and other code, and no vector crosses between them: all of it
// is private to its file and runs only once the chooser has seen the target.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#endif
