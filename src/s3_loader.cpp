// Loading runs the loop of the fastest hex codec (see hex_codec_loops.h for the checks).
#include "s3_loader.h"

#include "hex_codec.h"
#include "piece_reader.h"

namespace {

// From about this much input on, the records can cover enough of a 2 MiB stretch of the image
// for a huge page to cost less than the small pages it replaces: 512 KiB of 16-byte records
// spell 44 pages of data, and scattered records reach many more.
constexpr long MUCH_INPUT = 512 * 1024;

// Whether stream, a file that can seek, holds at least MUCH_INPUT bytes from its position on;
// false for pipes and terminals. Fails only when the stream cannot return to its position.
bool measure_input(std::FILE* stream, bool& much_input)
{
    much_input = false;
    std::fpos_t position;
    if (std::fgetpos(stream, &position) != 0)
        return true;
    long start = std::ftell(stream);
    if (start < 0 || std::fseek(stream, 0, SEEK_END) != 0)
        return std::fsetpos(stream, &position) == 0;
    long end = std::ftell(stream);
    much_input = end >= start && end - start >= MUCH_INPUT;
    return std::fsetpos(stream, &position) == 0;
}

}  // namespace

load_status load_s3_records(std::FILE* stream, memory_image& image)
{
    bool much_input;
    if (!measure_input(stream, much_input))
        return load_status::read_error;
    if (much_input)
        expect_much_data(image);
    piece_reader reader;
    start_piece_reader(reader, stream, transfer_buffer(image));
    return choose_hex_codec(hex_codec_choice::fastest)->load(reader, image);
}
