// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes go to the loader as an input file, and every image that loads is
// written out and the output checked line by line against the image. The same bytes also go
// through every hex codec this machine runs, on their own and through the loader's and the
// writer's loops built around each, which must agree with the scalar codec, and straight from
// the input to the output through each, which must agree too unless it hands over to the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_writer.h"
#include "instruction_set.h"
#include "in_order_conversion.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

namespace {

constexpr char TERMINATION_LINE[] = "S7050000008C6E\n";
constexpr char DATA_LINE_START[] = "S315";
constexpr std::size_t START_LENGTH = sizeof DATA_LINE_START - 1;
constexpr std::size_t ADDRESS_DIGITS = 8;
constexpr std::size_t DATA_DIGITS = 2 * BLOCK_SIZE;
constexpr std::size_t DATA_LINE_LENGTH = START_LENGTH + ADDRESS_DIGITS + DATA_DIGITS + 2 + 1;

std::FILE* stream_over(const std::uint8_t* data, std::size_t size)
{
    // An empty buffer is not accepted by every fmemopen.
    if (size == 0)
        return std::tmpfile();
    return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

unsigned hex_value(const char* text, std::size_t digits)
{
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[i];
        require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        value = value << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

bool block_is_erased(const memory_image& image, std::size_t address)
{
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        if (image_byte(image, address + i) != ERASED_BYTE)
            return false;
    }
    return true;
}

std::size_t blocks_holding_data(const memory_image& image)
{
    std::size_t blocks = 0;
    for (std::size_t page = 0; page < IMAGE_PAGE_COUNT; ++page) {
        if (!page_holds_data(image, page))
            continue;
        for (std::size_t offset = 0; offset < IMAGE_PAGE_SIZE; offset += BLOCK_SIZE)
            blocks += block_is_erased(image, page * IMAGE_PAGE_SIZE + offset) ? 0 : 1;
    }
    return blocks;
}

// Aborts unless text holds one line for each block of image that holds data, in ascending
// order, each with the block's bytes and a right checksum, and then the termination line.
void check_output(const char* text, std::size_t length, const memory_image& image)
{
    std::size_t termination_length = sizeof TERMINATION_LINE - 1;
    require(length >= termination_length);
    std::size_t data_length = length - termination_length;
    require(std::memcmp(text + data_length, TERMINATION_LINE, termination_length) == 0);
    require(data_length % DATA_LINE_LENGTH == 0);
    require(data_length / DATA_LINE_LENGTH == blocks_holding_data(image));

    std::size_t next_allowed = 0;
    for (const char* line = text; line < text + data_length; line += DATA_LINE_LENGTH) {
        require(std::memcmp(line, DATA_LINE_START, START_LENGTH) == 0);
        require(line[DATA_LINE_LENGTH - 1] == '\n');
        std::size_t address = hex_value(line + START_LENGTH, ADDRESS_DIGITS);
        require(address % BLOCK_SIZE == 0 && address >= next_allowed && address < IMAGE_SIZE);
        next_allowed = address + BLOCK_SIZE;

        unsigned sum = 0;
        for (std::size_t digit = 2; digit < DATA_LINE_LENGTH - 1; digit += 2)
            sum += hex_value(line + digit, 2);
        require((sum & 0xFF) == 0xFF);
        const char* data = line + START_LENGTH + ADDRESS_DIGITS;
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
            require(hex_value(data + 2 * i, 2) == image_byte(image, address + i));
    }
}

void write_and_check(const memory_image& image)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* output = open_memstream(&text, &length);
    require(output != nullptr);
    require(write_s3_blocks(output, image));
    require(std::fclose(output) == 0);
    check_output(text, length, image);
    std::free(text);
}

// Decodes and encodes data with every codec, each from a buffer exactly as long as the input,
// and aborts unless each agrees with the scalar codec on the valid pairs and on the text.
void compare_codecs(const std::uint8_t* data, std::size_t size)
{
    const hex_codec* scalar = choose_hex_codec(hex_codec_choice::scalar);
    const std::vector<char> text(data, data + (size & ~std::size_t{1}));
    const std::vector<unsigned char> bytes(data, data + size);
    std::vector<unsigned char> expected_bytes(text.size() / 2);
    std::vector<char> expected_text(2 * size);
    std::size_t expected_valid = scalar->decode(text.data(), text.size(), expected_bytes.data());
    scalar->encode(bytes.data(), size, expected_text.data());
    const hex_codec_choice others[] = {hex_codec_choice::sse2, hex_codec_choice::avx2};
    for (hex_codec_choice choice : others) {
        const hex_codec* codec = choose_hex_codec(choice);
        if (codec == nullptr)
            continue;
        std::vector<unsigned char> decoded(text.size() / 2);
        require(codec->decode(text.data(), text.size(), decoded.data()) == expected_valid);
        require(std::equal(decoded.begin(), decoded.begin() + static_cast<long>(expected_valid),
                           expected_bytes.begin()));
        std::vector<char> encoded(2 * size);
        codec->encode(bytes.data(), size, encoded.data());
        require(encoded == expected_text);
    }
}

struct conversion {
    load_status status;
    std::string output;  // empty unless the input loaded
};

// Loads and writes data through the loops of codec into image, as the tool does through the
// fastest one, and clears image again.
conversion convert_with(const hex_codec& codec, const std::uint8_t* data, std::size_t size,
                        memory_image& image)
{
    conversion result{load_status::read_error, ""};
    std::FILE* input = stream_over(data, size);
    require(input != nullptr);
    piece_reader reader;
    start_piece_reader(reader, input, transfer_buffer(image));
    result.status = codec.load(reader, image);
    (void)std::fclose(input);
    if (result.status == load_status::ok) {
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* output = open_memstream(&text, &length);
        require(output != nullptr);
        require(codec.write(output, image));
        require(std::fclose(output) == 0);
        result.output.assign(text, length);
        std::free(text);
    }
    clear_memory_image(image);
    return result;
}

// Converts data straight to the output through the loops of codec, as the tool does for
// records in order; the output is kept only when that succeeded.
conversion convert_straight_with(const hex_codec& codec, const std::uint8_t* data, std::size_t size,
                                 memory_image& image)
{
    conversion result{load_status::read_error, ""};
    std::FILE* input = stream_over(data, size);
    require(input != nullptr);
    // Read as well as written, since records out of order patch what was written before.
    std::FILE* output = std::tmpfile();
    require(output != nullptr);
    piece_reader reader;
    start_piece_reader(reader, input, transfer_buffer(image));
    in_order_output converted = start_in_order_output(output, image);
    result.status = codec.convert_in_order(reader, converted);
    (void)std::fclose(input);
    if (result.status == load_status::ok) {
        std::rewind(output);
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, output)) > 0)
            result.output.append(buffer, got);
    }
    require(std::fclose(output) == 0);
    clear_memory_image(image);
    return result;
}

// Aborts unless every codec's loops report the same outcome and write the same bytes as the
// scalar codec's, through the image and, unless it hands over, straight. One image serves
// them all, cleared after each.
void compare_conversions(const std::uint8_t* data, std::size_t size)
{
    memory_image image{};
    require(create_memory_image(image));
    conversion expected =
        convert_with(*choose_hex_codec(hex_codec_choice::scalar), data, size, image);
    const hex_codec_choice choices[] = {hex_codec_choice::scalar, hex_codec_choice::sse2,
                                        hex_codec_choice::avx2};
    for (hex_codec_choice choice : choices) {
        const hex_codec* codec = choose_hex_codec(choice);
        if (codec == nullptr)
            continue;
        conversion got = convert_with(*codec, data, size, image);
        require(got.status == expected.status && got.output == expected.output);
        conversion straight = convert_straight_with(*codec, data, size, image);
        require(straight.status == load_status::needs_image ||
                (straight.status == expected.status && straight.output == expected.output));
    }
    release_memory_image(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    compare_codecs(data, size);
    compare_conversions(data, size);
    std::FILE* input = stream_over(data, size);
    require(input != nullptr);
    // A fresh image per input, released at the end, so that a leak shows in every run.
    memory_image image{};
    require(create_memory_image(image));
    load_status status = load_s3_records(input, image);
    (void)std::fclose(input);
    if (status == load_status::ok)
        write_and_check(image);
    release_memory_image(image);
    return 0;
}
