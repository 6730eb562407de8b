// Allocation of the memory image.
#include "memory_image.h"

#include <cstdlib>
#include <cstring>

bool create_memory_image(memory_image& image)
{
    image.bytes = static_cast<unsigned char*>(std::malloc(IMAGE_SIZE));
    if (image.bytes == nullptr)
        return false;
    std::memset(image.bytes, ERASED_BYTE, IMAGE_SIZE);
    return true;
}

void release_memory_image(memory_image& image)
{
    std::free(image.bytes);
    image.bytes = nullptr;
}
