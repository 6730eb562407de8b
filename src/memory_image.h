// The 32 MiB picture of target memory that the loader fills and the writer reads.
#pragma once

#include <cstddef>

constexpr std::size_t IMAGE_SIZE = 0x2000000;  // covers addresses 0x00000000 to 0x01FFFFFF
constexpr unsigned char ERASED_BYTE = 0xFF;

// bytes[a] holds the content of target address a.
struct memory_image {
    unsigned char* bytes;
};

// Allocates an image whose every byte is ERASED_BYTE; false when memory runs out.
bool create_memory_image(memory_image& image);
void release_memory_image(memory_image& image);
