// The 32 MiB picture of target memory that the loader fills and the writer reads, and the one
// buffer that the two take turns with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t IMAGE_SIZE = 0x2000000;  // covers addresses 0x00000000 to 0x01FFFFFF
constexpr unsigned char ERASED_BYTE = 0xFF;
constexpr std::size_t IMAGE_PAGE_SIZE = 4096;
constexpr std::size_t IMAGE_PAGE_COUNT = IMAGE_SIZE / IMAGE_PAGE_SIZE;
constexpr std::size_t BLOCK_SIZE = 16;  // the data bytes of one output record
static_assert(IMAGE_PAGE_SIZE % BLOCK_SIZE == 0, "a block never straddles two pages");
// The reader's chunk of input and the writer's chunk of output, which never live at once.
constexpr std::size_t TRANSFER_BUFFER_SIZE = 256 * 1024;

// Reads as ERASED_BYTE everywhere until data is stored. Only the functions below look inside.
// Each byte is kept complemented, so that the zeroed memory that the system hands out reads as
// erased without being touched, and an erased block is 16 zero bytes. page_written marks the
// pages that data has landed on, so that nothing needs to look at the others.
struct memory_image {
    unsigned char* complement;    // complement[a] == ~(byte at address a)
    unsigned char* page_written;  // IMAGE_PAGE_COUNT flags, nonzero once a page is written
    char* transfer;               // TRANSFER_BUFFER_SIZE zeroed bytes, for the reader and writer
};

// Allocates an image that reads as ERASED_BYTE throughout, and its transfer buffer; false when
// memory runs out, with nothing left allocated.
bool create_memory_image(memory_image& image);
void release_memory_image(memory_image& image);

// The reader's and the writer's buffer of TRANSFER_BUFFER_SIZE bytes.
inline char* transfer_buffer(const memory_image& image)
{
    return image.transfer;
}

// Copies count bytes to address onwards; the range must lie inside the image. Inline, since it
// runs for every record.
inline void store_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                        std::size_t count)
{
    if (count == 0)
        return;
    std::size_t last_page = (address + count - 1) / IMAGE_PAGE_SIZE;
    for (std::size_t page = address / IMAGE_PAGE_SIZE; page <= last_page; ++page)
        image.page_written[page] = 1;
    // A word at a time, the last word ending at the end and overlapping the one before; a
    // record of 16 or 32 bytes takes two or four words.
    constexpr std::size_t WORD = sizeof(std::uint64_t);
    unsigned char* target = image.complement + address;
    auto copy_word = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, data + at, WORD);
        word = ~word;
        std::memcpy(target + at, &word, WORD);
    };
    if (count < WORD) {
        for (std::size_t i = 0; i < count; ++i)
            target[i] = static_cast<unsigned char>(~data[i]);
        return;
    }
    for (std::size_t at = 0; at + WORD < count; at += WORD)
        copy_word(at);
    copy_word(count - WORD);
}

// The content of one address, whether or not its page was written.
inline unsigned char image_byte(const memory_image& image, std::size_t address)
{
    return static_cast<unsigned char>(~image.complement[address]);
}

// False when no data has landed on the page, which then holds only erased blocks.
inline bool page_holds_data(const memory_image& image, std::size_t page)
{
    return image.page_written[page] != 0;
}

// Copies the block at address (a multiple of BLOCK_SIZE, on a page that holds data) to block
// and returns true, unless it holds only ERASED_BYTE.
inline bool read_block(const memory_image& image, std::size_t address, unsigned char* block)
{
    const unsigned char* stored = image.complement + address;
    std::uint64_t first;
    std::uint64_t second;
    static_assert(BLOCK_SIZE == sizeof first + sizeof second, "a block is tested as two words");
    std::memcpy(&first, stored, sizeof first);
    std::memcpy(&second, stored + sizeof first, sizeof second);
    if ((first | second) == 0)
        return false;
    // Byte by byte, which compilers turn into one vector step where they have one: a later
    // load of the whole block then takes it straight from that one store.
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
        block[i] = static_cast<unsigned char>(~stored[i]);
    return true;
}
