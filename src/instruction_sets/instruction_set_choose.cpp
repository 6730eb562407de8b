// SPDX-License-Identifier: MIT
// Walks the list of instruction sets: once per conversion for the fastest, and for the tests,
// the fuzz targets and the benchmark's driver for all of them or for one by its name.
#include "instruction_sets/instruction_set.h"

#include <cstring>
#include <vector>

#include "instruction_sets/instruction_set_list.h"

namespace {

using instruction_set_finder = const instruction_set* (*)();

// A set's name stands beside its finder, since the finder of a set that this build or this
// processor lacks has no set to read the name from.
struct listed_instruction_set {
    const char* name;
    instruction_set_finder find;
};

#define S3NORM_ENTRY_OF(NAME) listed_instruction_set{#NAME, NAME##_instruction_set},
constexpr listed_instruction_set EVERY_INSTRUCTION_SET[] = {
    S3NORM_EACH_INSTRUCTION_SET(S3NORM_ENTRY_OF)};
#undef S3NORM_ENTRY_OF

}  // namespace

const instruction_set& fastest_instruction_set()
{
    for (const listed_instruction_set& listed : EVERY_INSTRUCTION_SET) {
        if (const instruction_set* found = listed.find())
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
    for (const listed_instruction_set& listed : EVERY_INSTRUCTION_SET) {
        if (const instruction_set* set = listed.find())
            found.push_back(set);
    }
    return found;
}

const instruction_set* instruction_set_named(const char* name)
{
    for (const listed_instruction_set& listed : EVERY_INSTRUCTION_SET) {
        if (std::strcmp(listed.name, name) == 0)
            return listed.find();
    }
    return nullptr;
}

std::vector<const char*> instruction_set_names()
{
    std::vector<const char*> names;
    for (const listed_instruction_set& listed : EVERY_INSTRUCTION_SET)
        names.push_back(listed.name);
    return names;
}
