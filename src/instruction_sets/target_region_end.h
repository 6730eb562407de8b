// SPDX-License-Identifier: MIT
// Closes the target region that target_region_begin.h opened.
#if !defined(S3NORM_TARGET_REGION_OPEN)
#error "no target region is open"
#endif
#undef S3NORM_TARGET_REGION_OPEN

#if defined(S3NORM_REGION_TARGET)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#undef S3NORM_REGION_PUSH
#undef S3NORM_REGION_PRAGMA
#endif
