// SPDX-License-Identifier: MIT
// The picture's memory where the system is asked for nothing more than calloc gives.
#include "platform/image_pages.h"

#include <cstdlib>

unsigned char* allocate_picture_memory(std::size_t size, void*& allocation)
{
    allocation = std::calloc(size, 1);
    return static_cast<unsigned char*>(allocation);
}

void release_picture_memory(void* allocation)
{
    std::free(allocation);
}
