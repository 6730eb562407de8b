// S3 record checks, in the order that decides which error a faulty line reports.
#include "s3_loader.h"

#include <cstdint>

#include "hex_codec.h"
#include "piece_reader.h"

namespace {

constexpr unsigned MAX_RECORD_COUNT = 0x28;
constexpr std::size_t COUNT_BYTES = 1;
constexpr std::size_t ADDRESS_BYTES = 4;
constexpr unsigned CHECKSUM_BYTES = 1;
constexpr unsigned COUNT_OVERHEAD = ADDRESS_BYTES + CHECKSUM_BYTES;
constexpr std::size_t DIGITS_PER_BYTE = 2;

constexpr std::size_t TYPE_POSITION = 1;
constexpr std::size_t COUNT_POSITION = 2;
// Everything after the type that a piece can hold, decoded at once.
constexpr std::size_t MAX_FIELD_BYTES = (MAX_PIECE_LENGTH - COUNT_POSITION) / DIGITS_PER_BYTE;

static_assert(INPUT_CHUNK_SIZE <= TRANSFER_BUFFER_SIZE, "the reader's chunk is the image's buffer");

// Checks one piece and copies its data into the image; ok also for a piece passed over.
//
// The count, the address and the data follow one another, so one decode of all the pairs after
// the type tells how far the digits reach; each field is valid when they reach past its end,
// and a field that the piece ends in is not, since its line feed or its end is no digit.
load_status load_piece(const input_piece& piece, memory_image& image, const hex_codec& codec)
{
    if (piece.text[0] != 'S')
        return load_status::unknown_format;
    if (piece.length <= TYPE_POSITION || piece.text[TYPE_POSITION] != '3')
        return load_status::ok;

    unsigned char fields[MAX_FIELD_BYTES];
    std::size_t digits = (piece.length - COUNT_POSITION) & ~(DIGITS_PER_BYTE - 1);
    std::size_t valid = codec.decode(piece.text + COUNT_POSITION, digits, fields);

    if (valid < COUNT_BYTES)
        return load_status::unknown_format;
    unsigned char count = fields[0];
    if (count > MAX_RECORD_COUNT)
        return load_status::too_long;

    if (valid < COUNT_BYTES + ADDRESS_BYTES)
        return load_status::unknown_format;
    std::int64_t address = 0;
    for (std::size_t i = 0; i < ADDRESS_BYTES; ++i)
        address = address << 8 | fields[COUNT_BYTES + i];

    // Signed and 64 bits wide: a count below the overhead makes this negative, and an address
    // near 0xFFFFFFFF must not wrap into the image.
    std::int64_t data_bytes = std::int64_t{count} - COUNT_OVERHEAD;
    std::int64_t data_end = address + data_bytes;
    if (data_end < 0 || data_end > static_cast<std::int64_t>(IMAGE_SIZE))
        return load_status::out_of_range;
    if (data_bytes < 0)
        return load_status::unknown_format;

    auto data_length = static_cast<std::size_t>(data_bytes);
    if (valid < COUNT_BYTES + ADDRESS_BYTES + data_length)
        return load_status::unknown_format;
    store_bytes(image, static_cast<std::size_t>(address), fields + COUNT_BYTES + ADDRESS_BYTES,
                data_length);
    return load_status::ok;
}

}  // namespace

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    const hex_codec& codec = *choose_hex_codec(hex_codec_choice::fastest);
    piece_reader reader;
    start_piece_reader(reader, stream, transfer_buffer(image));
    input_piece piece;
    while (read_piece(reader, piece)) {
        load_status status = load_piece(piece, image, codec);
        if (status != load_status::ok)
            return status;
    }
    return reader.read_failed ? load_status::read_error : load_status::ok;
}
