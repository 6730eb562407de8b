// SPDX-License-Identifier: MIT
// How the role loops mark their steps: a step taken for every record, which the compiler might
// otherwise leave as a call where a loop takes it more than once, and a step taken rarely, which
// would only crowd the loop's registers there.
#pragma once

#if defined(__GNUC__)
#define S3NORM_LOOP_STEP __attribute__((always_inline)) inline
#define S3NORM_RARE_STEP __attribute__((noinline))
#else
#define S3NORM_LOOP_STEP inline
#define S3NORM_RARE_STEP
#endif
