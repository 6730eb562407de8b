// SPDX-License-Identifier: MIT
// The picture's memory on Linux, in transparent huge pages where the system gives them.
#include "platform/image_pages.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {

// The size of a huge page on x86-64 and on 64-bit ARM with 4 KiB pages. On a system with other
// sizes the advice still holds for whatever large pages it has, or is ignored.
constexpr std::uintptr_t LARGE_PAGE_SIZE = std::uintptr_t{2} * 1024 * 1024;

}  // namespace

unsigned char* allocate_picture_memory(std::size_t size, void*& allocation)
{
    // One large page more than the picture, so that it can start on a large page's boundary:
    // calloc's own header would otherwise leave a part of a page at each end. What is never
    // touched costs nothing.
    allocation = std::calloc(size + LARGE_PAGE_SIZE, 1);
    if (allocation == nullptr)
        return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(allocation);
    std::uintptr_t skipped = (LARGE_PAGE_SIZE - start % LARGE_PAGE_SIZE) % LARGE_PAGE_SIZE;
    unsigned char* picture = static_cast<unsigned char*>(allocation) + skipped;
    // Only advice: where huge pages are off or used up, the picture gets small pages as before.
    (void)madvise(picture, size, MADV_HUGEPAGE);
    return picture;
}

void release_picture_memory(void* allocation)
{
    std::free(allocation);
}
