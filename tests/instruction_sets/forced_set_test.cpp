// SPDX-License-Identifier: MIT
// Each instruction set of this machine, forced by its name, through the whole conversion of a
// file (its route, the straight conversion, the late records' patch and the image): it must end
// as the reference does and leave the same output.
#include <filesystem>
#include <string>
#include <vector>

#include "convert_file.h"
#include "instruction_sets/instruction_set.h"
#include "output/interruptions.h"
#include "platform/input_file.h"
#include "test_support.h"

namespace {

constexpr std::uint32_t HIGH_REGION = 0x10000;
constexpr std::uint32_t FILLER_REGION = 0x20000;
constexpr std::size_t FEW = 40;
// More records below the first than the straight conversion patches in, and filler enough after
// them that a look at the input's end does not see them.
constexpr std::size_t MANY = 300;
constexpr std::size_t FILLER = 2000;
constexpr std::uint32_t RECORD_BYTES = 4;

std::string records_from(std::uint32_t address, std::size_t count, std::uint32_t step)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        auto byte = static_cast<unsigned char>(i);
        lines +=
            s3_record(address + static_cast<std::uint32_t>(i) * step, {byte, 1, 2, byte}) + "\r\n";
    }
    return lines;
}

struct route_case {
    const char* name;
    std::string input;
    run_outcome outcome;
    friend std::ostream& operator<<(std::ostream& out, const route_case& row)
    {
        return out << row.name;
    }
};

const route_case ROUTE_CASES[] = {
    {"in_order", records_from(HIGH_REGION, FEW, RECORD_BYTES), run_outcome::converted},
    {"late_records_patched_in",
     records_from(HIGH_REGION, FEW, RECORD_BYTES) + records_from(0, 3, RECORD_BYTES),
     run_outcome::converted},
    {"image_from_the_start",
     records_from(HIGH_REGION + MANY * RECORD_BYTES, MANY,
                  static_cast<std::uint32_t>(-RECORD_BYTES)),
     run_outcome::converted},
    {"falls_back_to_the_image",
     records_from(HIGH_REGION, FEW, RECORD_BYTES) + records_from(0, MANY, RECORD_BYTES) +
         records_from(FILLER_REGION, FILLER, RECORD_BYTES),
     run_outcome::converted},
    {"faulty_line", records_from(HIGH_REGION, FEW, RECORD_BYTES) + "S3zz\r\n",
     run_outcome::unknown_format},
};

struct conversion_end {
    run_outcome outcome;
    std::string output;
};

class forced_set : public scratch_directory_test, public ::testing::WithParamInterface<route_case> {
protected:
    conversion_end convert_with(const instruction_set& set)
    {
        write_file(in(), GetParam().input);
        write_file(out(), OLD_OUTPUT);
        memory_image image{};
        if (!create_memory_image(image))
            return {run_outcome::not_enough_memory, ""};
        std::FILE* input = open_input_file(std::filesystem::u8path(in()).c_str());
        run_outcome outcome =
            input != nullptr
                ? convert_input_file(input, std::filesystem::u8path(out()).c_str(), image, set)
                : run_outcome::cant_open_input;
        release_memory_image(image);
        // As the run's message does: a replaced output holds interruptions back until then,
        // and the next conversion of this process holds them again.
        release_held_until_message();
        return {outcome, read_file(out())};
    }
};

TEST_P(forced_set, converts_a_file_as_the_reference_does)
{
    conversion_end expected = convert_with(reference_instruction_set());
    ASSERT_EQ(expected.outcome, GetParam().outcome);
    for (const char* name : instruction_set_names()) {
        const instruction_set* set = instruction_set_named(name);
        if (set == nullptr)
            continue;
        conversion_end forced = convert_with(*set);
        EXPECT_EQ(forced.outcome, expected.outcome) << name;
        EXPECT_EQ(forced.output, expected.output) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(routes, forced_set, ::testing::ValuesIn(ROUTE_CASES), case_name());

}  // namespace
