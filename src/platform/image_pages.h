// SPDX-License-Identifier: MIT
// The memory that the image's 32 MiB picture lies in.
#pragma once

#include <cstddef>

// Allocates size zeroed bytes that the system maps only as they are first touched, and returns
// their start, or nullptr when memory runs out. Where the system can map them in large pages, it
// is asked to, since a picture touched all over otherwise costs thousands of first touches.
// allocation is what release_picture_memory takes.
unsigned char* allocate_picture_memory(std::size_t size, void*& allocation);
void release_picture_memory(void* allocation);
