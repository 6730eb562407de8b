// SPDX-License-Identifier: MIT
// kernel_driver SET INPUT OUTPUT: s3norm's run, route and message included, with the loops of the
// instruction set SET in place of the fastest, so that make bench-kernels can time each set that
// this machine runs in the same program. kernel_driver --sets prints the names of those sets,
// fastest first, one a line. Built for the benchmark alone: the tool itself has no such choice.
#include <cstdio>
#include <cstring>

#include "conversion/memory_image.h"
#include "conversion/run_outcome.h"
#include "convert_file.h"
#include "instruction_sets/instruction_set.h"
#include "output/output_file.h"
#include "output/run_message.h"
#include "platform/input_file.h"

namespace {

constexpr int CONVERSION_ARGUMENTS = 3;  // the set, the input and the output
constexpr int LISTING_ARGUMENTS = 1;
constexpr int USAGE_ERROR = 2;
constexpr char LISTING_OPTION[] = "--sets";

int list_sets()
{
    for (const instruction_set* set : instruction_sets_of_this_machine()) {
        if (std::printf("%s\n", set->name) < 0)
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage(const char* problem)
{
    (void)std::fprintf(stderr,
                       "kernel_driver: %s\nusage: kernel_driver SET INPUT OUTPUT, or "
                       "kernel_driver %s\nsets of the list:",
                       problem, LISTING_OPTION);
    for (const char* name : instruction_set_names())
        (void)std::fprintf(stderr, " %s%s", name,
                           instruction_set_named(name) != nullptr ? "" : " (not here)");
    (void)std::fprintf(stderr, "\n");
    return USAGE_ERROR;
}

// As s3norm's run, from the image on.
run_outcome convert(const char* input_path, const char* output_path, const instruction_set& set)
{
    memory_image image;
    if (!create_memory_image(image))
        return run_outcome::not_enough_memory;
    std::FILE* input = open_input_file(input_path);
    run_outcome outcome = input != nullptr ? convert_input_file(input, output_path, image, set)
                                           : run_outcome::cant_open_input;
    release_memory_image(image);
    return outcome;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc - 1 == LISTING_ARGUMENTS && std::strcmp(argv[1], LISTING_OPTION) == 0)
        return list_sets();
    if (argc - 1 != CONVERSION_ARGUMENTS)
        return usage("wrong number of arguments");
    const instruction_set* set = instruction_set_named(argv[1]);
    if (set == nullptr)
        return usage("no such set on this machine");
    prepare_output_signals();
    print_run_message(message_of(convert(argv[2], argv[3], *set)));
    return 0;
}
