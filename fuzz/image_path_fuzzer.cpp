// SPDX-License-Identifier: MIT
// Fuzz target: loading arbitrary bytes and writing the image, as the tool does for an input
// out of order, must give what a plain model of the loader's and the writer's rules gives: the
// same outcome and, where the input loads, the same output, byte for byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "conversion/memory_image.h"
#include "conversion/s3_loader.h"
#include "fuzz_support.h"
#include "kernels/record_format.h"

namespace {

constexpr std::size_t PIECE_LENGTH = 80;
constexpr char CTRL_Z = 0x1A;

// The input as a Windows text stream hands it over: up to the first Ctrl-Z, each CR LF a LF.
std::string as_text_stream(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size && data[i] != CTRL_Z; ++i) {
        bool crlf = data[i] == '\r' && i + 1 < size && data[i + 1] == '\n';
        if (!crlf)
            text += static_cast<char>(data[i]);
    }
    return text;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte spelled at position of piece, or -1 where that is no pair of digits.
int byte_at(const std::string& piece, std::size_t position)
{
    if (position + 1 >= piece.size())
        return -1;
    int high = digit_value(piece[position]);
    int low = digit_value(piece[position + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void append_hex(std::string& text, unsigned byte)
{
    constexpr char DIGITS[] = "0123456789ABCDEF";
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0xF];
}

// Checks one piece as the loader's rules say, in their order, and stores its data.
load_status load_model_piece(const std::string& piece, std::map<std::size_t, unsigned char>& bytes)
{
    if (piece[0] != 'S')
        return load_status::unknown_format;
    if (piece.size() < 2 || piece[1] != '3')
        return load_status::ok;
    int count = byte_at(piece, 2);
    if (count < 0)
        return load_status::unknown_format;
    if (count > 0x28)
        return load_status::too_long;
    long long address = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int byte = byte_at(piece, 4 + 2 * i);
        if (byte < 0)
            return load_status::unknown_format;
        address = address * 256 + byte;
    }
    long long data_bytes = count - 5;
    if (address + data_bytes < 0 || address + data_bytes > static_cast<long long>(IMAGE_SIZE))
        return load_status::out_of_range;
    if (data_bytes < 0)
        return load_status::unknown_format;
    std::map<std::size_t, unsigned char> record;
    for (long long i = 0; i < data_bytes; ++i) {
        int byte = byte_at(piece, 12 + 2 * static_cast<std::size_t>(i));
        if (byte < 0)
            return load_status::unknown_format;
        record[static_cast<std::size_t>(address + i)] = static_cast<unsigned char>(byte);
    }
    for (const auto& stored : record)
        bytes[stored.first] = stored.second;
    return load_status::ok;
}

// The outcome and output of the plain model.
conversion convert_with_model(const std::uint8_t* data, std::size_t size)
{
    std::string text = as_text_stream(data, size);
    std::map<std::size_t, unsigned char> bytes;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t line_feed = text.find('\n', start);
        std::size_t end = line_feed == std::string::npos ? text.size() : line_feed + 1;
        if (end - start > PIECE_LENGTH)
            end = start + PIECE_LENGTH;
        load_status status = load_model_piece(text.substr(start, end - start), bytes);
        if (status != load_status::ok)
            return {status, false, ""};
        start = end;
    }
    conversion result{load_status::ok, false, ""};
    for (auto at = bytes.begin(); at != bytes.end();) {
        std::size_t block = at->first - at->first % RECORD_BLOCK_BYTES;
        unsigned char values[RECORD_BLOCK_BYTES];
        bool erased = true;
        for (std::size_t i = 0; i < RECORD_BLOCK_BYTES; ++i) {
            auto found = bytes.find(block + i);
            values[i] = found == bytes.end() ? ERASED_BYTE : found->second;
            erased = erased && values[i] == ERASED_BYTE;
        }
        at = bytes.lower_bound(block + RECORD_BLOCK_BYTES);
        if (erased)
            continue;
        unsigned sum = 0x15;
        result.output += "S315";
        for (unsigned shift = 32; shift > 0; shift -= 8) {
            auto byte = static_cast<unsigned>(block >> (shift - 8) & 0xFF);
            append_hex(result.output, byte);
            sum += byte;
        }
        for (unsigned char value : values) {
            append_hex(result.output, value);
            sum += value;
        }
        append_hex(result.output, 0xFF - (sum & 0xFF));
        result.output += '\n';
    }
    result.output += "S7050000008C6E\n";
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    conversion got = convert_as_the_tool_does(data, size);
    conversion expected = convert_with_model(data, size);
    require(got.status == expected.status && got.output == expected.output);
    return 0;
}
