// Formatting of data records into a large buffer, written in few big writes.
#include "block_writer.h"

#include <cstdint>
#include <cstring>

#include "hex_codec.h"

namespace {

constexpr char TERMINATION_RECORD[] = "S7050000008C6E\n";
constexpr std::size_t TERMINATION_LENGTH = sizeof TERMINATION_RECORD - 1;
constexpr char DATA_RECORD_START[] = "S315";
constexpr unsigned DATA_RECORD_COUNT = 0x15;  // address, BLOCK_SIZE data bytes and checksum
constexpr std::size_t DATA_RECORD_START_LENGTH = sizeof DATA_RECORD_START - 1;
constexpr std::size_t ADDRESS_BYTES = 4;
constexpr std::size_t CHECKSUM_BYTES = 1;
constexpr std::size_t DIGITS_PER_BYTE = 2;
// The bytes that a record spells in hex: address, data and checksum.
constexpr std::size_t RECORD_BYTES = ADDRESS_BYTES + BLOCK_SIZE + CHECKSUM_BYTES;
constexpr std::size_t DATA_RECORD_LENGTH =
    DATA_RECORD_START_LENGTH + RECORD_BYTES * DIGITS_PER_BYTE + 1;
constexpr std::size_t OUTPUT_CHUNK_SIZE = TRANSFER_BUFFER_SIZE;  // bytes per fwrite

// The sum of a block's 16 bytes, added up in the 16-bit lanes of a word.
unsigned block_sum(const unsigned char* block)
{
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
    constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
    std::uint64_t first;
    std::uint64_t second;
    static_assert(BLOCK_SIZE == sizeof first + sizeof second, "a block is summed as two words");
    std::memcpy(&first, block, sizeof first);
    std::memcpy(&second, block + sizeof first, sizeof second);
    std::uint64_t lanes = (first & EVEN_BYTES) + (first >> 8 & EVEN_BYTES) + (second & EVEN_BYTES) +
                          (second >> 8 & EVEN_BYTES);
    return static_cast<unsigned>((lanes * LANE_ONES) >> 48);
}

// Formats the record whose address, data and checksum stand in record[0 .. ADDRESS_BYTES +
// BLOCK_SIZE) into text, which has room for DATA_RECORD_LENGTH.
void format_data_record(unsigned char* record, const hex_codec& codec, char* text)
{
    unsigned sum = DATA_RECORD_COUNT + block_sum(record + ADDRESS_BYTES);
    for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
        sum += record[i];
    record[ADDRESS_BYTES + BLOCK_SIZE] = static_cast<unsigned char>(~sum & 0xFF);
    std::memcpy(text, DATA_RECORD_START, DATA_RECORD_START_LENGTH);
    codec.encode(record, RECORD_BYTES, text + DATA_RECORD_START_LENGTH);
    text[DATA_RECORD_LENGTH - 1] = '\n';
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
    const hex_codec& codec = *choose_hex_codec(hex_codec_choice::fastest);
    char* chunk = transfer_buffer(image);
    std::size_t used = 0;
    unsigned char record[RECORD_BYTES];
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page) {
        if (!page_holds_data(image, page))
            continue;
        std::size_t page_end = (page + 1) * IMAGE_PAGE_SIZE;
        for (std::size_t address = page * IMAGE_PAGE_SIZE; address < page_end;
             address += BLOCK_SIZE) {
            if (!read_block(image, address, record + ADDRESS_BYTES))
                continue;
            if (!make_room(stream, chunk, used, DATA_RECORD_LENGTH))
                return false;
            for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
                record[i] = static_cast<unsigned char>(address >> (8 * (ADDRESS_BYTES - 1 - i)));
            format_data_record(record, codec, chunk + used);
            used += DATA_RECORD_LENGTH;
        }
    }
    if (!make_room(stream, chunk, used, TERMINATION_LENGTH))
        return false;
    std::memcpy(chunk + used, TERMINATION_RECORD, TERMINATION_LENGTH);
    return write_all(stream, chunk, used + TERMINATION_LENGTH);
}
