// SPDX-License-Identifier: MIT
// s3norm INPUT OUTPUT: rewrites the S3 records of INPUT as sorted, aligned 16-byte records in
// OUTPUT and reports the run as one line on standard output. The exit status is always 0.
#include <cstdio>

#include "block_writer.h"
#include "in_order_conversion.h"
#include "input_file.h"
#include "memory_image.h"
#include "output_file.h"
#include "path_char.h"
#include "s3_loader.h"

namespace {

constexpr int EXPECTED_ARGUMENTS = 2;

constexpr char WRONG_NUMBER_OF_ARGUMENTS[] = "Wrong number of arguments!";
constexpr char NOT_ENOUGH_MEMORY[] = "Not enough memory!";
constexpr char CANT_OPEN_THE_FILE[] = "Can't open the file!";
constexpr char CANT_READ_THE_FILE[] = "Can't read the file!";
constexpr char UNKNOWN_FORMAT[] = "Unknown s-record format!";
constexpr char RECORD_TOO_LONG[] = "S-record too long!";
constexpr char RECORD_OUT_OF_RANGE[] = "S-record out of range!";
constexpr char CANT_CREATE_NEW_FILE[] = "Can't create new file!";
constexpr char CANT_WRITE_NEW_FILE[] = "Can't write new file!";
constexpr char CONVERT_SUCCESSFUL[] = "Convert successful!";

// The message for a failed load, or nullptr when the input loaded.
const char* load_failure_message(load_status status)
{
    switch (status) {
    case load_status::ok: return nullptr;
    case load_status::unknown_format: return UNKNOWN_FORMAT;
    case load_status::too_long: return RECORD_TOO_LONG;
    case load_status::out_of_range: return RECORD_OUT_OF_RANGE;
    case load_status::read_error: return CANT_READ_THE_FILE;
    case load_status::needs_image: break;  // convert_straight falls back instead
    }
    return UNKNOWN_FORMAT;
}

// Converts input straight into a temporary file that replaces the output, for an input whose
// records come in address order and an output that is a regular file or missing. Returns
// nullptr where that does not apply, with input back at its start and the output as it was,
// so that the conversion goes through the image instead; else the message of the run.
//
// The messages come in the same order as through the image: every failure of the output
// falls back, so that an error later in the input is still reported first.
const char* convert_straight(std::FILE* input, const path_char* path, memory_image& image)
{
    // The fallback reads the input again, which only a file that can be rewound allows.
    if (std::ftell(input) != 0)
        return nullptr;
    output_file output;
    if (!open_replacement_file(path, output))
        return nullptr;
    load_status status = convert_in_order(input, output.stream, image);
    if (status == load_status::ok) {
        output_end end = finish_output_file(output, true);
        if (end != output_end::write_again)
            return end == output_end::done ? CONVERT_SUCCESSFUL : CANT_WRITE_NEW_FILE;
        // Writing in place comes from the image, which still has to be loaded.
        status = load_status::needs_image;
    }
    // Drops the temporary file, or closes the target unwritten after write_again.
    (void)finish_output_file(output, false);
    if (status != load_status::needs_image)
        return load_failure_message(status);
    return std::fseek(input, 0, SEEK_SET) == 0 ? nullptr : CANT_READ_THE_FILE;
}

// Writes the image to path. Where the new content cannot replace an existing output, the image,
// still at hand, is written again straight into the output.
const char* write_output(const path_char* path, const memory_image& image)
{
    output_file output;
    if (!open_output_file(path, output))
        return CANT_CREATE_NEW_FILE;
    output_end end;
    do
        end = finish_output_file(output, write_s3_blocks(output.stream, image));
    while (end == output_end::write_again);
    return end == output_end::done ? CONVERT_SUCCESSFUL : CANT_WRITE_NEW_FILE;
}

// Converts input, closing it before the output is opened through the image, so that both may
// name the same file. Everything has been read by then, so a failure to close loses nothing.
const char* convert_input(std::FILE* input, const path_char* output_path, memory_image& image)
{
    const char* message = convert_straight(input, output_path, image);
    bool loaded = false;
    if (message == nullptr) {
        message = load_failure_message(load_s3_records(input, image));
        loaded = message == nullptr;
    }
    (void)std::fclose(input);
    return loaded ? write_output(output_path, image) : message;
}

const char* convert(const path_char* input_path, const path_char* output_path)
{
    memory_image image;
    if (!create_memory_image(image))
        return NOT_ENOUGH_MEMORY;
    std::FILE* input = open_input_file(input_path);
    const char* message =
        input != nullptr ? convert_input(input, output_path, image) : CANT_OPEN_THE_FILE;
    release_memory_image(image);
    return message;
}

}  // namespace

// Windows hands over the arguments as typed only in their wide form.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    prepare_output_signals();
    const char* message =
        argc - 1 == EXPECTED_ARGUMENTS ? convert(argv[1], argv[2]) : WRONG_NUMBER_OF_ARGUMENTS;
    // Standard output is the only channel there is: a failure to print cannot be reported.
    (void)std::puts(message);
    // An interruption held back until now ends the process without flushing its streams.
    (void)std::fflush(stdout);
    release_output_signals();
    return 0;
}
