// S3 record checks, in the order that decides which error a faulty line reports.
#include "s3_loader.h"

#include "piece_reader.h"

namespace {

constexpr unsigned MAX_RECORD_COUNT = 0x28;
constexpr unsigned ADDRESS_BYTES = 4;
constexpr unsigned CHECKSUM_BYTES = 1;
constexpr unsigned COUNT_OVERHEAD = ADDRESS_BYTES + CHECKSUM_BYTES;
constexpr unsigned MAX_DATA_BYTES = MAX_RECORD_COUNT - COUNT_OVERHEAD;
constexpr unsigned DIGITS_PER_BYTE = 2;

constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
constexpr std::size_t ADDRESS_POSITION = 4;
constexpr std::size_t DATA_POSITION = 12;

constexpr unsigned char NOT_A_DIGIT = 0xFF;

struct hex_digit_table {
    unsigned char value[256];
};

constexpr hex_digit_table make_hex_digit_table()
{
    hex_digit_table table{};
    for (unsigned char& entry : table.value)
        entry = NOT_A_DIGIT;
    for (unsigned digit = 0; digit < 10; ++digit)
        table.value['0' + digit] = static_cast<unsigned char>(digit);
    for (unsigned digit = 0; digit < 6; ++digit)
        table.value['A' + digit] = static_cast<unsigned char>(10 + digit);
    return table;
}

constexpr hex_digit_table HEX_DIGITS = make_hex_digit_table();

unsigned char digit_value(char character)
{
    return HEX_DIGITS.value[static_cast<unsigned char>(character)];
}

// Checks one piece and copies its data into the image; ok also for a piece passed over.
load_status load_piece(const char* line, memory_image& image)
{
    if (line[0] != 'S')
        return load_status::unknown_format;
    if (line[TYPE_POSITION] != '3')
        return load_status::ok;

    unsigned char count = 0;
    if (decode_hex_pairs(line + COUNT_POSITION, DIGITS_PER_BYTE, &count))
        return load_status::unknown_format;
    if (count > MAX_RECORD_COUNT)
        return load_status::too_long;

    unsigned char address_bytes[ADDRESS_BYTES];
    if (decode_hex_pairs(line + ADDRESS_POSITION, ADDRESS_BYTES * DIGITS_PER_BYTE, address_bytes))
        return load_status::unknown_format;
    std::int64_t address = 0;
    for (unsigned char byte : address_bytes)
        address = address << 8 | byte;

    // Signed and 64 bits wide: a count below the overhead makes this negative, and an address
    // near 0xFFFFFFFF must not wrap into the image.
    std::int64_t data_bytes = std::int64_t{count} - COUNT_OVERHEAD;
    std::int64_t data_end = address + data_bytes;
    if (data_end < 0 || data_end > static_cast<std::int64_t>(IMAGE_SIZE))
        return load_status::out_of_range;
    if (data_bytes < 0)
        return load_status::unknown_format;

    unsigned char data[MAX_DATA_BYTES];
    auto data_digits = static_cast<std::uint8_t>(data_bytes * DIGITS_PER_BYTE);
    if (decode_hex_pairs(line + DATA_POSITION, data_digits, data))
        return load_status::unknown_format;
    store_bytes(image, static_cast<std::size_t>(address), data, static_cast<std::size_t>(data_bytes));
    return load_status::ok;
}

}  // namespace

bool decode_hex_pairs(const char* text, std::uint8_t count, unsigned char* destination)
{
    for (std::uint8_t pair = 0; pair < count / DIGITS_PER_BYTE; ++pair) {
        unsigned char high = digit_value(text[DIGITS_PER_BYTE * pair]);
        if (high == NOT_A_DIGIT)
            return true;
        unsigned char low = digit_value(text[DIGITS_PER_BYTE * pair + 1]);
        if (low == NOT_A_DIGIT)
            return true;
        destination[pair] = static_cast<unsigned char>(high << 4 | low);
    }
    return false;
}

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    piece_reader reader;
    start_piece_reader(reader, stream);
    char line[LINE_BUFFER_SIZE];
    while (read_piece(reader, line) != 0) {
        load_status status = load_piece(line, image);
        if (status != load_status::ok)
            return status;
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
}
