// s3norm INPUT OUTPUT: rewrites the S3 records of INPUT as sorted, aligned 16-byte records in
// OUTPUT and reports the run as one line on standard output. The exit status is always 0.
#include <cstdio>

#include "block_writer.h"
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
    }
    return UNKNOWN_FORMAT;
}

// Returns nullptr when the input loaded, else the message of the failure.
const char* load_input(const path_char* path, memory_image& image)
{
    std::FILE* input = open_input_file(path);
    if (input == nullptr)
        return CANT_OPEN_THE_FILE;
    load_status status = load_s3_records(input, image);
    // Closed before the output is opened, so that both may name the same file. Everything has
    // been read by then, so a failure to close loses nothing.
    (void)std::fclose(input);
    return load_failure_message(status);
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

const char* convert(const path_char* input_path, const path_char* output_path)
{
    memory_image image;
    if (!create_memory_image(image))
        return NOT_ENOUGH_MEMORY;
    const char* message = load_input(input_path, image);
    if (message == nullptr)
        message = write_output(output_path, image);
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
    return 0;
}
