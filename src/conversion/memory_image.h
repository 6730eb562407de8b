// SPDX-License-Identifier: MIT
// The 32 MiB picture of target memory that the loader fills and the writer reads, and the
// buffers that the two read and write through.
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
// The reader's chunk of input and the writer's chunk of output. They take turns with one buffer,
// except where records go straight from the reader to the writer; the second buffer is there
// for that.
constexpr std::size_t TRANSFER_BUFFER_SIZE = std::size_t{1024} * 1024;
constexpr std::size_t TRANSFER_BUFFER_COUNT = 2;

// A few records scattered over many pages cost more in first touches of the image's pages than
// in anything else, so the image starts as a log of the stores and becomes the 32 MiB picture
// only once the stores turn out dense or many. From a log, the writer's blocks are assembled in
// address order without touching the picture at all.
constexpr std::size_t LOG_CAPACITY = 24576;     // stores the log holds at most
constexpr std::size_t LOG_DATA_BYTES = 40;      // a longer store goes to the picture
constexpr std::size_t LOG_SHAPE_RECORDS = 64;   // stores logged before their shape decides
constexpr std::size_t LOG_STORES_PER_PAGE = 3;  // more stores than this per page seen is dense

struct logged_store {
    std::uint32_t address;
    std::uint8_t count;
    unsigned char data[LOG_DATA_BYTES];
};

// Reads as ERASED_BYTE everywhere until data is stored. Only the functions below look inside.
// Each byte of the picture is kept complemented, so that the zeroed memory that the system hands
// out reads as erased without being touched, and an erased block is 16 zero bytes. page_written
// marks the pages that data has landed on, in the log or in the picture, so that nothing needs
// to look at the others.
struct memory_image {
    unsigned char* complement;    // complement[a] == ~(byte at address a), once pictured
    void* picture_allocation;     // the memory that complement lies in
    unsigned char* page_written;  // IMAGE_PAGE_COUNT flags, nonzero once a page is written
    char* transfer;           // TRANSFER_BUFFER_COUNT buffers of TRANSFER_BUFFER_SIZE zeroed bytes
    logged_store* log;        // LOG_CAPACITY stores, in the order they came
    std::uint64_t* log_keys;  // room to sort every block that the log touches
    std::size_t logged;       // stores in the log
    std::size_t pages_seen;   // pages that the logged stores touch
    bool pictured;            // the picture holds everything; the log is unused
};

// Allocates an image that reads as ERASED_BYTE throughout, and its transfer buffers; false when
// memory runs out, with nothing left allocated.
bool create_memory_image(memory_image& image);
void release_memory_image(memory_image& image);
// Makes image read as ERASED_BYTE throughout again, touching only the pages written since.
void clear_memory_image(memory_image& image);

// The reader's and the writer's buffer of TRANSFER_BUFFER_SIZE bytes.
inline char* transfer_buffer(const memory_image& image)
{
    return image.transfer;
}

// The writer's buffer of TRANSFER_BUFFER_SIZE bytes while the reader holds transfer_buffer.
inline char* second_transfer_buffer(const memory_image& image)
{
    return image.transfer + TRANSFER_BUFFER_SIZE;
}

// Writes the complement of the BLOCK_SIZE bytes at from to to, in one vector step where the
// compiler has them: a later load of the whole block then takes it straight from that one store
// instead of waiting for many small ones.
inline void complement_block(const unsigned char* from, unsigned char* to)
{
#if defined(__GNUC__)
    typedef unsigned char block_vector __attribute__((vector_size(BLOCK_SIZE)));
    block_vector bytes;
    std::memcpy(&bytes, from, BLOCK_SIZE);
    bytes = ~bytes;
    std::memcpy(to, &bytes, BLOCK_SIZE);
#else
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
        to[i] = static_cast<unsigned char>(~from[i]);
#endif
}

// Writes the complement of the count bytes at from to to, where count lies between the size of
// Word and twice that: one word from the start and one ending at the end, which overlap unless
// count is twice the size.
template <class Word>
inline void complement_ends(const unsigned char* from, unsigned char* to, std::size_t count)
{
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + count - sizeof last, sizeof last);
    first = static_cast<Word>(~first);
    last = static_cast<Word>(~last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + count - sizeof last, &last, sizeof last);
}

// Copies count bytes into the picture at address onwards, a block's worth at a time, the last
// block ending at the end and shorter stores in two words, so that a record takes one to three
// stores whatever its length.
inline void picture_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                          std::size_t count)
{
    unsigned char* target = image.complement + address;
    if (count >= BLOCK_SIZE) {
        for (std::size_t i = 0; i + BLOCK_SIZE < count; i += BLOCK_SIZE)
            complement_block(data + i, target + i);
        complement_block(data + count - BLOCK_SIZE, target + count - BLOCK_SIZE);
    } else if (count >= sizeof(std::uint64_t)) {
        complement_ends<std::uint64_t>(data, target, count);
    } else if (count >= sizeof(std::uint32_t)) {
        complement_ends<std::uint32_t>(data, target, count);
    } else if (count >= sizeof(std::uint16_t)) {
        complement_ends<std::uint16_t>(data, target, count);
    } else if (count == 1) {
        target[0] = static_cast<unsigned char>(~data[0]);
    }
}

// Logs a store, or moves the log into the picture first when the stores are no longer sparse
// and pictures this one too.
void log_or_picture_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                          std::size_t count);

// Logs a store of at most LOG_DATA_BYTES however dense the stores are, for an image whose stores
// are logged and are to stay so; false, with nothing stored, when the log is full.
bool log_bytes_however_dense(memory_image& image, std::size_t address, const unsigned char* data,
                             std::size_t count);

// Copies count bytes to address onwards; the range must lie inside the image. Inline, since it
// runs for every record.
inline void store_bytes(memory_image& image, std::size_t address, const unsigned char* data,
                        std::size_t count)
{
    if (count == 0)
        return;
    if (!image.pictured) {
        log_or_picture_bytes(image, address, data, count);
        return;
    }
    // A record covers one page or two; only longer stores need the loop.
    std::size_t first_page = address / IMAGE_PAGE_SIZE;
    std::size_t last_page = (address + count - 1) / IMAGE_PAGE_SIZE;
    image.page_written[first_page] = 1;
    image.page_written[last_page] = 1;
    for (std::size_t page = first_page + 1; page < last_page; ++page)
        image.page_written[page] = 1;
    picture_bytes(image, address, data, count);
}

// The content of one address, whether or not its page was written. Slow while the stores are
// logged; for tests.
unsigned char image_byte(const memory_image& image, std::size_t address);

// False when no data has landed on the page, which then holds only erased blocks.
inline bool page_holds_data(const memory_image& image, std::size_t page)
{
    return image.page_written[page] != 0;
}

// True when all BLOCK_SIZE bytes at block hold byte.
inline bool block_holds_only(const unsigned char* block, unsigned char byte)
{
    std::uint64_t first;
    std::uint64_t second;
    static_assert(BLOCK_SIZE == sizeof first + sizeof second, "a block is tested as two words");
    std::memcpy(&first, block, sizeof first);
    std::memcpy(&second, block + sizeof first, sizeof second);
    std::uint64_t every = byte * (~std::uint64_t{0} / 0xFF);
    return ((first ^ every) | (second ^ every)) == 0;
}

// True when the BLOCK_SIZE bytes at block hold only ERASED_BYTE: a block that is not written.
inline bool block_is_erased(const unsigned char* block)
{
    return block_holds_only(block, ERASED_BYTE);
}

// Copies the pictured block stored at stored (image.complement plus a multiple of BLOCK_SIZE) to
// block and returns true, unless it holds only ERASED_BYTE.
inline bool read_block(const unsigned char* stored, unsigned char* block)
{
    if (block_holds_only(stored, static_cast<unsigned char>(~ERASED_BYTE)))
        return false;
    complement_block(stored, block);
    return true;
}

// Where a walk over the blocks that hold data has got to. It keeps what it reads of the image
// itself, so that a copy of it can live in registers while the output is formatted.
struct block_walk {
    const unsigned char* complement;    // the picture, or nullptr while the stores are logged
    const unsigned char* page_written;  // the image's flags
    std::size_t address;                // the next pictured address to look at
    std::size_t key;                    // the next sorted log key to take
    std::size_t key_count;              // log keys sorted when the walk started
};

// Starts a walk over the blocks of image that hold data, in ascending address order. Sorts the
// log's blocks into the image's key buffer, so only one walk at a time.
void start_block_walk(const memory_image& image, block_walk& walk);

// The address of the next block that a logged image's stores touch; false when none is left.
bool peek_logged_block(const memory_image& image, const block_walk& walk, std::size_t& address);
// Applies the stores to the block that peek_logged_block gave, in the order they came, over the
// BLOCK_SIZE bytes at block, and moves the walk past it.
void apply_logged_block(const memory_image& image, block_walk& walk, unsigned char* block);

// The next block of a logged image; see next_block.
bool next_logged_block(const memory_image& image, block_walk& walk, std::size_t& address,
                       unsigned char* block);

// Copies the next block that holds a byte other than ERASED_BYTE to block and its address to
// address; false when there is none left. Inline, since it runs for every output record.
inline bool next_block(const memory_image& image, block_walk& walk, std::size_t& address,
                       unsigned char* block)
{
    if (walk.complement == nullptr)
        return next_logged_block(image, walk, address, block);
    while (walk.address < IMAGE_SIZE) {
        std::size_t at = walk.address;
        if (at % IMAGE_PAGE_SIZE == 0 && walk.page_written[at / IMAGE_PAGE_SIZE] == 0) {
            walk.address += IMAGE_PAGE_SIZE;
            continue;
        }
        walk.address += BLOCK_SIZE;
        if (read_block(walk.complement + at, block)) {
            address = at;
            return true;
        }
    }
    return false;
}
