// SPDX-License-Identifier: MIT
// Walks the list of instruction sets: once per conversion step for the fastest, and for the
// tests and the fuzz targets for all of them.
#include "instruction_sets/instruction_set.h"

#include <vector>

#include "instruction_sets/instruction_set_list.h"

namespace {

using instruction_set_finder = const instruction_set* (*)();

#define S3NORM_FINDER_OF(NAME) NAME##_instruction_set,
constexpr instruction_set_finder EVERY_INSTRUCTION_SET[] = {
    S3NORM_EACH_INSTRUCTION_SET(S3NORM_FINDER_OF)};
#undef S3NORM_FINDER_OF

}  // namespace

const instruction_set& fastest_instruction_set()
{
    for (instruction_set_finder find : EVERY_INSTRUCTION_SET) {
        if (const instruction_set* found = find())
            return *found;
    }
    return *table_instruction_set();
}

const instruction_set& reference_instruction_set()
{
    return *table_instruction_set();
}

std::vector<const instruction_set*> instruction_sets_of_this_machine()
{
    std::vector<const instruction_set*> found;
    for (instruction_set_finder find : EVERY_INSTRUCTION_SET) {
        if (const instruction_set* set = find())
            found.push_back(set);
    }
    return found;
}
