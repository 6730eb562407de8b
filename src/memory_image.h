// The 32 MiB picture of target memory that the loader fills and the writer reads.
#pragma once

#include <cstddef>

constexpr std::size_t IMAGE_SIZE = 0x2000000;  // covers addresses 0x00000000 to 0x01FFFFFF
constexpr unsigned char ERASED_BYTE = 0xFF;
constexpr std::size_t IMAGE_PAGE_SIZE = 4096;
constexpr std::size_t IMAGE_PAGE_COUNT = IMAGE_SIZE / IMAGE_PAGE_SIZE;

// Reads as ERASED_BYTE everywhere until data is stored. The bytes come zeroed from the system,
// which maps no memory until it is touched, so a page is set to ERASED_BYTE only when data first
// lands on it; page_written says which pages hold real content. Pages never written are erased
// as a whole, so nothing needs to look at them.
struct memory_image {
    unsigned char* bytes;         // bytes[a] is address a, on pages that page_written marks
    unsigned char* page_written;  // IMAGE_PAGE_COUNT flags, nonzero once a page is written
};

// Allocates an image that reads as ERASED_BYTE throughout; false when memory runs out.
bool create_memory_image(memory_image& image);
void release_memory_image(memory_image& image);

// Copies count bytes to address onwards; the range must lie inside the image.
void store_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                 std::size_t count);

// The content of one address, whether or not its page was written.
unsigned char image_byte(const memory_image& image, std::size_t address);
