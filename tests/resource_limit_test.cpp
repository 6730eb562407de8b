// SPDX-License-Identifier: MIT
// The built s3norm under small address-space and stack limits: it converts or reports "Not
// enough memory!", leaving the old output alone, and never dies.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr char NOT_ENOUGH_MEMORY[] = "Not enough memory!";
constexpr char CONVERT_SUCCESSFUL[] = "Convert successful!";

// Records of 16 bytes over 640 KiB of the image: more than the reader's and the writer's
// chunk each.
std::string large_input()
{
    std::string input;
    for (std::uint32_t address = 0; address < 0xA0000; address += 16) {
        std::vector<unsigned char> data(16);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>((address + i) * 7);
        input += s3_record(address, data) + "\n";
    }
    return input;
}

struct limit_case {
    std::string name;
    std::string limits;  // shell commands run before the tool
    friend std::ostream& operator<<(std::ostream& out, const limit_case& row)
    {
        return out << row.name;
    }
};

class resource_limit : public scratch_directory_test,
                       public ::testing::WithParamInterface<limit_case> {
protected:
    // Converts without limits first, for the output that a run under limits may write.
    void SetUp() override
    {
        scratch_directory_test::SetUp();
        write_file(in(), large_input());
        expect_one_message(run_tool({in(), path("expected.s19")}), CONVERT_SUCCESSFUL);
        expected = read_file(path("expected.s19"));
    }
    std::string expected;
};

// Below about 3 MiB of address space the dynamic loader cannot map the C library, and the shell
// reports that before the tool runs; every limit from there up is covered.
constexpr unsigned SMALLEST_ADDRESS_SPACE_KIB = 3072;
constexpr unsigned LARGEST_ADDRESS_SPACE_KIB = 40960;
constexpr unsigned ADDRESS_SPACE_STEP_KIB = 128;

TEST_P(resource_limit, converts_or_reports_memory_and_never_dies)
{
    write_file(out(), OLD_OUTPUT);
    tool_run run = run_tool({in(), out()}, GetParam().limits);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "");
    if (run.standard_output == std::string(NOT_ENOUGH_MEMORY) + LINE_END) {
        EXPECT_EQ(read_file(out()), OLD_OUTPUT);
    } else {
        EXPECT_EQ(run.standard_output, std::string(CONVERT_SUCCESSFUL) + LINE_END);
        EXPECT_EQ(read_file(out()), expected);
    }
}

std::vector<limit_case> limit_cases()
{
    std::vector<limit_case> cases = {
        {"stack_64_kib", "ulimit -s 64;"},
        {"stack_128_kib", "ulimit -s 128;"},
        {"stack_256_kib", "ulimit -s 256;"},
    };
    // AddressSanitizer reserves terabytes of address space, so its build cannot run under any
    // of these.
#if !defined(__SANITIZE_ADDRESS__)
    for (unsigned kib = SMALLEST_ADDRESS_SPACE_KIB; kib <= LARGEST_ADDRESS_SPACE_KIB;
         kib += ADDRESS_SPACE_STEP_KIB) {
        std::string name = "address_space_" + std::to_string(kib) + "_kib";
        std::string limit = "ulimit -v " + std::to_string(kib) + ";";
        cases.push_back({name, limit});
        cases.push_back({name + "_stack_64_kib", limit + " ulimit -s 64;"});
    }
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(limits, resource_limit, ::testing::ValuesIn(limit_cases()), case_name());

}  // namespace
