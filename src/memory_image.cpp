// Allocating the image where the system hands out zeroed memory without touching it.
#include "memory_image.h"

#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr std::size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// A mapping aligned to huge pages, so that each 2 MiB of it can be one. Mapped memory reads as
// zero.
unsigned char* map_image()
{
    std::size_t span = IMAGE_SIZE + HUGE_PAGE_SIZE;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~(std::uintptr_t{HUGE_PAGE_SIZE} - 1);
    std::size_t before = aligned - start;
    std::size_t after = span - before - IMAGE_SIZE;
    if (before > 0)
        munmap(mapped, before);
    if (after > 0)
        munmap(reinterpret_cast<void*>(aligned + IMAGE_SIZE), after);
    return reinterpret_cast<unsigned char*>(aligned);
}

void unmap_image(unsigned char* complement)
{
    if (complement != nullptr)
        munmap(complement, IMAGE_SIZE);
}
void advise_huge_pages(unsigned char* complement)
{
    // Only advice: where the kernel has no huge pages to give, small ones serve as before.
    madvise(complement, IMAGE_SIZE, MADV_HUGEPAGE);
}
#else
// calloc takes memory this large straight from the system, which maps it only when touched.
unsigned char* map_image()
{
    return static_cast<unsigned char*>(std::calloc(IMAGE_SIZE, 1));
}

void unmap_image(unsigned char* complement)
{
    std::free(complement);
}

void advise_huge_pages(unsigned char*) {}
#endif

}  // namespace

bool create_memory_image(memory_image& image)
{
    image.complement = map_image();
    image.page_written = static_cast<unsigned char*>(std::calloc(IMAGE_PAGE_COUNT, 1));
    image.transfer = static_cast<char*>(std::calloc(TRANSFER_BUFFER_SIZE, 1));
    if (image.complement != nullptr && image.page_written != nullptr && image.transfer != nullptr)
        return true;
    release_memory_image(image);
    return false;
}

void release_memory_image(memory_image& image)
{
    unmap_image(image.complement);
    std::free(image.page_written);
    std::free(image.transfer);
    image.complement = nullptr;
    image.page_written = nullptr;
    image.transfer = nullptr;
}

void expect_much_data(memory_image& image)
{
    advise_huge_pages(image.complement);
}
