// SPDX-License-Identifier: MIT
// Memory streams stand in for the files: fmemopen for the input, open_memstream for an output
// that is only written, and fmemopen over a buffer for one that is read back too.
#include "fuzz_support.h"

#include <cstdlib>
#include <vector>

#include "conversion/block_writer.h"
#include "conversion/in_order_conversion.h"
#include "conversion/line_reader.h"
#include "conversion/s3_loader.h"
#include "kernels/record_format.h"

namespace {

std::FILE* stream_over(const std::uint8_t* data, std::size_t size)
{
    // An empty buffer is not accepted by every fmemopen.
    if (size == 0)
        return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

// Runs write with a stream that collects what is written, and returns that.
template <class Write>
std::string written_by(Write write)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* output = open_memstream(&text, &length);
    require(output != nullptr);
    require(write(output));
    require(std::fclose(output) == 0);
    std::string result(text, length);
    std::free(text);
    return result;
}

}  // namespace

void require(bool condition)
{
    if (!condition)
        std::abort();
}

memory_image& fuzz_image()
{
    // Made once: a fresh 32 MiB image and its buffers per input would cost far more than the
    // conversion. Released as the process ends.
    static memory_image image = [] {
        memory_image made{};
        require(create_memory_image(made));
        return made;
    }();
    return image;
}

namespace {

// Loads data with load into the process's image, writes the image with write where it loaded,
// and empties the image again.
template <class Load, class Write>
conversion load_and_write(const std::uint8_t* data, std::size_t size, Load load, Write write)
{
    memory_image& image = fuzz_image();
    conversion result{load_status::read_error, false, ""};
    std::FILE* input = stream_over(data, size);
    require(input != nullptr);
    result.status = load(input, image);
    (void)std::fclose(input);
    if (result.status == load_status::ok)
        result.output = written_by([&](std::FILE* output) { return write(output, image); });
    clear_memory_image(image);
    return result;
}

}  // namespace

conversion convert_through_image(const instruction_set& set, const std::uint8_t* data,
                                 std::size_t size)
{
    return load_and_write(
        data, size,
        [&set](std::FILE* input, memory_image& image) {
            line_reader reader;
            start_line_reader(reader, input, transfer_buffer(image));
            return set.load->run(reader, image);
        },
        set.write->run);
}

conversion convert_as_the_tool_does(const std::uint8_t* data, std::size_t size)
{
    return convert_through_image(fastest_instruction_set(), data, size);
}

conversion convert_in_order_with(const instruction_set& set, const std::uint8_t* data,
                                 std::size_t size)
{
    memory_image& image = fuzz_image();
    conversion result{load_status::read_error, false, ""};
    std::FILE* input = stream_over(data, size);
    require(input != nullptr);
    // Read as well as written, since records out of order patch what was written before. A
    // record of two data bytes spans two blocks in 17 characters, and no line touches more
    // blocks for its length, so this holds every output with room to spare.
    std::vector<char> buffer((size / 8 + 2) * DATA_RECORD_LENGTH + TERMINATION_LENGTH + 1);
    std::FILE* output = fmemopen(buffer.data(), buffer.size(), "w+b");
    require(output != nullptr);
    line_reader reader;
    start_line_reader(reader, input, transfer_buffer(image));
    in_order_result end = set.in_order->run(reader, output, image);
    (void)std::fclose(input);
    result.status = end.status;
    result.falls_back = end.falls_back;
    if (!end.falls_back && end.status == load_status::ok) {
        long length = std::ftell(output);
        require(length >= 0 && static_cast<std::size_t>(length) < buffer.size());
        require(std::fflush(output) == 0);
        result.output.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    require(std::fclose(output) == 0);
    clear_memory_image(image);
    return result;
}
