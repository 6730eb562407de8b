// SPDX-License-Identifier: MIT
// Allocating the image, and the log that holds sparse stores until they grow dense or many.
#include "conversion/memory_image.h"

#include <algorithm>
#include <cstdlib>

#include "platform/image_pages.h"

namespace {

// A logged store of LOG_DATA_BYTES reaches into this many blocks at most.
constexpr std::size_t MAX_BLOCKS_PER_STORE = (LOG_DATA_BYTES + BLOCK_SIZE - 1) / BLOCK_SIZE + 1;
constexpr std::size_t LOG_KEY_CAPACITY = LOG_CAPACITY * MAX_BLOCKS_PER_STORE;
// A log key is a block's index above the store's place in the log, so that sorting the keys
// orders the blocks by address and the stores to each block as they came.
constexpr unsigned KEY_STORE_BITS = 24;
constexpr std::uint64_t KEY_STORE_MASK = (std::uint64_t{1} << KEY_STORE_BITS) - 1;
static_assert(LOG_CAPACITY <= KEY_STORE_MASK + 1, "every store's place fits its key");

// Moves the log into the picture, in the order of the stores, and pictures from now on.
void picture_log(memory_image& image)
{
    for (std::size_t i = 0; i < image.logged; ++i) {
        const logged_store& store = image.log[i];
        picture_bytes(image, store.address, store.data, store.count);
    }
    image.logged = 0;
    image.pictured = true;
}

// Marks the pages of a store as written and counts those seen for the first time.
void mark_pages(memory_image& image, std::size_t address, std::size_t count)
{
    std::size_t last_page = (address + count - 1) / IMAGE_PAGE_SIZE;
    for (std::size_t page = address / IMAGE_PAGE_SIZE; page <= last_page; ++page) {
        image.pages_seen += image.page_written[page] == 0 ? 1 : 0;
        image.page_written[page] = 1;
    }
}

// Writes the bytes of store that fall in the block at block_address into block.
void apply_store(const logged_store& store, std::size_t block_address, unsigned char* block)
{
    std::size_t start = std::max<std::size_t>(store.address, block_address);
    std::size_t end =
        std::min<std::size_t>(store.address + store.count, block_address + BLOCK_SIZE);
    if (start < end)
        std::memcpy(block + (start - block_address), store.data + (start - store.address),
                    end - start);
}

}  // namespace

bool create_memory_image(memory_image& image)
{
    // An image that is never written costs nothing: its pages are mapped as they are touched.
    image.complement = allocate_picture_memory(IMAGE_SIZE, image.picture_allocation);
    image.page_written = static_cast<unsigned char*>(std::calloc(IMAGE_PAGE_COUNT, 1));
    image.transfer = static_cast<char*>(std::calloc(TRANSFER_BUFFER_COUNT, TRANSFER_BUFFER_SIZE));
    image.log = static_cast<logged_store*>(std::calloc(LOG_CAPACITY, sizeof(logged_store)));
    image.log_keys =
        static_cast<std::uint64_t*>(std::calloc(LOG_KEY_CAPACITY, sizeof(std::uint64_t)));
    image.logged = 0;
    image.pages_seen = 0;
    image.pictured = false;
    if (image.complement != nullptr && image.page_written != nullptr && image.transfer != nullptr &&
        image.log != nullptr && image.log_keys != nullptr)
        return true;
    release_memory_image(image);
    return false;
}

void release_memory_image(memory_image& image)
{
    release_picture_memory(image.picture_allocation);
    image.picture_allocation = nullptr;
    std::free(image.page_written);
    std::free(image.transfer);
    std::free(image.log);
    std::free(image.log_keys);
    image.complement = nullptr;
    image.page_written = nullptr;
    image.transfer = nullptr;
    image.log = nullptr;
    image.log_keys = nullptr;
}

void clear_memory_image(memory_image& image)
{
    // The flags are looked at a word at a time, since most images touch only a few pages.
    constexpr std::size_t PAGES_PER_WORD = sizeof(std::uint64_t);
    static_assert(IMAGE_PAGE_COUNT % PAGES_PER_WORD == 0, "the flags are whole words");
    for (std::size_t word = 0; image.pictured && word < IMAGE_PAGE_COUNT; word += PAGES_PER_WORD) {
        std::uint64_t flags;
        std::memcpy(&flags, image.page_written + word, sizeof flags);
        if (flags == 0)
            continue;
        for (std::size_t page = word; page < word + PAGES_PER_WORD; ++page) {
            if (image.page_written[page] != 0)
                std::memset(image.complement + page * IMAGE_PAGE_SIZE, 0, IMAGE_PAGE_SIZE);
        }
    }
    std::memset(image.page_written, 0, IMAGE_PAGE_COUNT);
    image.logged = 0;
    image.pages_seen = 0;
    image.pictured = false;
}

void log_or_picture_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                          std::size_t count)
{
    if (count > LOG_DATA_BYTES || !log_bytes_however_dense(image, address, data, count)) {
        mark_pages(image, address, count);
        picture_log(image);
        picture_bytes(image, address, data, count);
        return;
    }
    if (image.logged >= LOG_SHAPE_RECORDS && image.logged > LOG_STORES_PER_PAGE * image.pages_seen)
        picture_log(image);
}

bool log_bytes_however_dense(memory_image& image, std::size_t address, const unsigned char* data,
                             std::size_t count)
{
    if (image.logged == LOG_CAPACITY)
        return false;
    mark_pages(image, address, count);
    logged_store& store = image.log[image.logged++];
    store.address = static_cast<std::uint32_t>(address);
    store.count = static_cast<std::uint8_t>(count);
    std::memcpy(store.data, data, count);
    return true;
}

unsigned char image_byte(const memory_image& image, std::size_t address)
{
    if (image.pictured)
        return static_cast<unsigned char>(~image.complement[address]);
    unsigned char byte = ERASED_BYTE;
    for (std::size_t i = 0; i < image.logged; ++i) {
        const logged_store& store = image.log[i];
        if (address >= store.address && address < store.address + std::size_t{store.count})
            byte = store.data[address - store.address];
    }
    return byte;
}

void start_block_walk(const memory_image& image, block_walk& walk)
{
    walk.complement = image.pictured ? image.complement : nullptr;
    walk.page_written = image.page_written;
    walk.address = 0;
    walk.key = 0;
    walk.key_count = 0;
    if (image.pictured)
        return;
    for (std::size_t i = 0; i < image.logged; ++i) {
        const logged_store& store = image.log[i];
        std::size_t last_block = (store.address + std::size_t{store.count} - 1) / BLOCK_SIZE;
        for (std::size_t block = store.address / BLOCK_SIZE; block <= last_block; ++block)
            image.log_keys[walk.key_count++] = std::uint64_t{block} << KEY_STORE_BITS | i;
    }
    std::sort(image.log_keys, image.log_keys + walk.key_count);
}

bool peek_logged_block(const memory_image& image, const block_walk& walk, std::size_t& address)
{
    if (walk.key == walk.key_count)
        return false;
    address = static_cast<std::size_t>(image.log_keys[walk.key] >> KEY_STORE_BITS) * BLOCK_SIZE;
    return true;
}

void apply_logged_block(const memory_image& image, block_walk& walk, unsigned char* block)
{
    std::uint64_t block_index = image.log_keys[walk.key] >> KEY_STORE_BITS;
    std::size_t block_address = static_cast<std::size_t>(block_index) * BLOCK_SIZE;
    for (; walk.key < walk.key_count && image.log_keys[walk.key] >> KEY_STORE_BITS == block_index;
         ++walk.key)
        apply_store(image.log[image.log_keys[walk.key] & KEY_STORE_MASK], block_address, block);
}

bool next_logged_block(const memory_image& image, block_walk& walk, std::size_t& address,
                       unsigned char* block)
{
    std::size_t block_address;
    while (peek_logged_block(image, walk, block_address)) {
        std::memset(block, ERASED_BYTE, BLOCK_SIZE);
        apply_logged_block(image, walk, block);
        if (!block_is_erased(block)) {
            address = block_address;
            return true;
        }
    }
    return false;
}
