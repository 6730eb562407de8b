// Allocating the image where the system hands out zeroed memory without touching it.
#include "memory_image.h"

#include <cstdlib>

// calloc takes memory this large straight from the system, which maps zeroed pages only when
// they are first touched, so an image that is never written costs nothing.
bool create_memory_image(memory_image& image)
{
    image.complement = static_cast<unsigned char*>(std::calloc(IMAGE_SIZE, 1));
    image.page_written = static_cast<unsigned char*>(std::calloc(IMAGE_PAGE_COUNT, 1));
    image.transfer = static_cast<char*>(std::calloc(TRANSFER_BUFFER_SIZE, 1));
    if (image.complement != nullptr && image.page_written != nullptr && image.transfer != nullptr)
        return true;
    release_memory_image(image);
    return false;
}

void release_memory_image(memory_image& image)
{
    std::free(image.complement);
    std::free(image.page_written);
    std::free(image.transfer);
    image.complement = nullptr;
    image.page_written = nullptr;
    image.transfer = nullptr;
}
