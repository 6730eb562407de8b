// SPDX-License-Identifier: MIT
// s3norm INPUT OUTPUT: rewrites the S3 records of INPUT as sorted, aligned 16-byte records in
// OUTPUT and reports the run as one line on standard output. The exit status is always 0.
#include "conversion/conversion_outcome.h"
#include "conversion/in_order_conversion.h"
#include "conversion/memory_image.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path_char.h"

namespace {

constexpr int EXPECTED_ARGUMENTS = 2;

const char* message_of(conversion_outcome outcome)
{
    switch (outcome) {
    case conversion_outcome::converted: return "Convert successful!";
    case conversion_outcome::wrong_number_of_arguments: return "Wrong number of arguments!";
    case conversion_outcome::not_enough_memory: return "Not enough memory!";
    case conversion_outcome::cant_open_input: return "Can't open the file!";
    case conversion_outcome::unknown_format: return "Unknown s-record format!";
    case conversion_outcome::too_long: return "S-record too long!";
    case conversion_outcome::out_of_range: return "S-record out of range!";
    case conversion_outcome::read_error: return "Can't read the file!";
    case conversion_outcome::cant_create_output: return "Can't create new file!";
    case conversion_outcome::cant_write_output: return "Can't write new file!";
    }
    return "Unknown s-record format!";
}

conversion_outcome run(int argc, const path_char* const* argv)
{
    if (argc - 1 != EXPECTED_ARGUMENTS)
        return conversion_outcome::wrong_number_of_arguments;
    memory_image image;
    if (!create_memory_image(image))
        return conversion_outcome::not_enough_memory;
    std::FILE* input = open_input_file(argv[1]);
    conversion_outcome outcome = input != nullptr ? convert_input_file(input, argv[2], image)
                                                  : conversion_outcome::cant_open_input;
    release_memory_image(image);
    return outcome;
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
    print_run_message(message_of(run(argc, argv)));
    return 0;
}
