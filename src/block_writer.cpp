// Table-driven formatting of data records into a large buffer, written in few big writes.
#include "block_writer.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char TERMINATION_RECORD[] = "S7050000008C6E\n";
constexpr std::size_t TERMINATION_LENGTH = sizeof TERMINATION_RECORD - 1;
constexpr char DATA_RECORD_START[] = "S315";
constexpr unsigned DATA_RECORD_COUNT = 0x15;  // address, BLOCK_SIZE data bytes and checksum
constexpr std::size_t DATA_RECORD_START_LENGTH = sizeof DATA_RECORD_START - 1;
constexpr std::size_t ADDRESS_BYTES = 4;
constexpr std::size_t DIGITS_PER_BYTE = 2;
constexpr std::size_t DATA_RECORD_LENGTH =
    DATA_RECORD_START_LENGTH + (ADDRESS_BYTES + BLOCK_SIZE + 1) * DIGITS_PER_BYTE + 1;
static_assert(IMAGE_PAGE_SIZE % BLOCK_SIZE == 0, "a block never straddles two pages");
constexpr std::size_t OUTPUT_CHUNK_SIZE = std::size_t{256} * 1024;  // bytes per fwrite

// The two capital hexadecimal digits of every byte value.
struct byte_digit_table {
    char digits[256][DIGITS_PER_BYTE];
};

constexpr byte_digit_table make_byte_digit_table()
{
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    byte_digit_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.digits[byte][0] = HEX_DIGITS[byte >> 4];
        table.digits[byte][1] = HEX_DIGITS[byte & 0xF];
    }
    return table;
}

constexpr byte_digit_table BYTE_DIGITS = make_byte_digit_table();

// A block read as two words, for tests and sums that take 8 bytes at a time.
struct block_words {
    std::uint64_t first;
    std::uint64_t second;
};

block_words read_block_words(const unsigned char* block)
{
    static_assert(BLOCK_SIZE == sizeof(block_words), "a block is read as two words");
    block_words words;
    std::memcpy(&words.first, block, sizeof words.first);
    std::memcpy(&words.second, block + sizeof words.first, sizeof words.second);
    return words;
}

bool block_is_erased(const block_words& words)
{
    constexpr std::uint64_t ERASED_WORD = ~std::uint64_t{0};
    static_assert(ERASED_BYTE == 0xFF, "ERASED_WORD assumes an all-ones erased byte");
    return (words.first & words.second) == ERASED_WORD;
}

// The sum of a block's 16 bytes, added up in the 16-bit lanes of a word.
unsigned block_sum(const block_words& words)
{
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
    std::uint64_t lanes = (words.first & EVEN_BYTES) + (words.first >> 8 & EVEN_BYTES) +
                          (words.second & EVEN_BYTES) + (words.second >> 8 & EVEN_BYTES);
    return static_cast<unsigned>((lanes * LANE_ONES) >> 48);
}

char* append_byte(char* text, unsigned byte)
{
    std::memcpy(text, BYTE_DIGITS.digits[byte], DIGITS_PER_BYTE);
    return text + DIGITS_PER_BYTE;
}

// Formats the record of the block at address into text, which has room for DATA_RECORD_LENGTH.
void format_data_record(std::uint32_t address, const unsigned char* block, const block_words& words,
                        char* text)
{
    unsigned sum = DATA_RECORD_COUNT + block_sum(words);
    std::memcpy(text, DATA_RECORD_START, DATA_RECORD_START_LENGTH);
    text += DATA_RECORD_START_LENGTH;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned byte = address >> shift & 0xFF;
        text = append_byte(text, byte);
        sum += byte;
    }
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
        text = append_byte(text, block[i]);
    text = append_byte(text, ~sum & 0xFF);
    *text = '\n';
}

bool write_all(std::FILE* stream, const char* text, std::size_t length)
{
    return std::fwrite(text, 1, length, stream) == length;
}

// Writes the chunk out when fewer than needed bytes are left in it; false when that failed.
bool make_room(std::FILE* stream, char* chunk, std::size_t& used, std::size_t needed)
{
    if (used + needed <= OUTPUT_CHUNK_SIZE)
        return true;
    bool written = write_all(stream, chunk, used);
    used = 0;
    return written;
}

}  // namespace

bool write_s3_blocks(std::FILE* stream, const memory_image& image)
{
    const unsigned char* bytes = image.bytes;
    const unsigned char* page_written = image.page_written;
    char chunk[OUTPUT_CHUNK_SIZE];
    std::size_t used = 0;
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page) {
        if (page_written[page] == 0)
            continue;
        std::size_t page_end = (page + 1) * IMAGE_PAGE_SIZE;
        for (std::size_t address = page * IMAGE_PAGE_SIZE; address < page_end;
             address += BLOCK_SIZE) {
            const unsigned char* block = bytes + address;
            block_words words = read_block_words(block);
            if (block_is_erased(words))
                continue;
            if (!make_room(stream, chunk, used, DATA_RECORD_LENGTH))
                return false;
            format_data_record(static_cast<std::uint32_t>(address), block, words, chunk + used);
            used += DATA_RECORD_LENGTH;
        }
    }
    if (!make_room(stream, chunk, used, TERMINATION_LENGTH))
        return false;
    std::memcpy(chunk + used, TERMINATION_RECORD, TERMINATION_LENGTH);
    return write_all(stream, chunk, used + TERMINATION_LENGTH);
}
