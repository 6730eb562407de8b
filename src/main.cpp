// SPDX-License-Identifier: MIT
// s3norm INPUT OUTPUT: rewrites the S3 records of INPUT as sorted, aligned 16-byte records in
// OUTPUT and reports the run as one line on standard output. The exit status is always 0.
#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"
#include "convert_file.h"
#include "instruction_sets/instruction_set.h"
#include "output/output_file.h"
#include "output/run_message.h"
#include "platform/input_file.h"
#include "platform/path_char.h"

namespace {

constexpr int EXPECTED_ARGUMENTS = 2;

run_outcome run(int argc, const path_char* const* argv)
{
    if (argc - 1 != EXPECTED_ARGUMENTS)
        return run_outcome::wrong_number_of_arguments;
    memory_image image;
    if (!create_memory_image(image))
        return run_outcome::not_enough_memory;
    std::FILE* input = open_input_file(argv[1]);
    run_outcome outcome = input != nullptr
                              ? convert_input_file(input, argv[2], image, fastest_instruction_set())
                              : run_outcome::cant_open_input;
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
