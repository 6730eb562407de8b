// The image and its map of written pages.
#include "memory_image.h"

#include <cstdlib>
#include <cstring>

bool create_memory_image(memory_image& image)
{
    image.bytes = static_cast<unsigned char*>(std::calloc(IMAGE_SIZE, 1));
    image.page_written = static_cast<unsigned char*>(std::calloc(IMAGE_PAGE_COUNT, 1));
    if (image.bytes != nullptr && image.page_written != nullptr)
        return true;
    release_memory_image(image);
    return false;
}

void release_memory_image(memory_image& image)
{
    std::free(image.bytes);
    std::free(image.page_written);
    image.bytes = nullptr;
    image.page_written = nullptr;
}

void store_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                 std::size_t count)
{
    if (count == 0)
        return;
    std::size_t last_page = (address + count - 1) / IMAGE_PAGE_SIZE;
    for (std::size_t page = address / IMAGE_PAGE_SIZE; page <= last_page; ++page) {
        if (image.page_written[page] == 0) {
            std::memset(image.bytes + page * IMAGE_PAGE_SIZE, ERASED_BYTE, IMAGE_PAGE_SIZE);
            image.page_written[page] = 1;
        }
    }
    std::memcpy(image.bytes + address, data, count);
}

unsigned char image_byte(const memory_image& image, std::size_t address)
{
    return image.page_written[address / IMAGE_PAGE_SIZE] != 0 ? image.bytes[address] : ERASED_BYTE;
}
