// SPDX-License-Identifier: MIT
// The built s3norm under small address-space and stack limits: it converts or reports "Not
// enough memory!", leaving the old output alone, and never dies. Under a small limit on open
// descriptors it converts wherever the safe output can be made, and otherwise leaves everything
// as it was.
#include <filesystem>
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
// reports that before the tool runs; every limit from there up is covered. Built with libc++,
// which the tool then carries inside it, it needs about 4 MiB.
#ifdef _LIBCPP_VERSION
constexpr unsigned SMALLEST_ADDRESS_SPACE_KIB = 4096;
#else
constexpr unsigned SMALLEST_ADDRESS_SPACE_KIB = 3072;
#endif
constexpr unsigned LARGEST_ADDRESS_SPACE_KIB = 40960;
constexpr unsigned ADDRESS_SPACE_STEP_KIB = 128 * SAMPLE_SHARE;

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

#ifndef _WIN32

struct descriptor_limit_case {
    const char* name;
    int open_files;  // as ulimit -n takes it; standard input, output and error use three
    bool in_order;   // whether the records come in address order, for the straight conversion
    bool output_exists;
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const descriptor_limit_case& row)
    {
        return out << row.name;
    }
};

const descriptor_limit_case DESCRIPTOR_LIMITS[] = {
    // Two free descriptors: the input, then the directory and the temporary file.
    {"two_free_over_an_existing_output", 5, true, true, CONVERT_SUCCESSFUL},
    {"two_free_over_an_existing_output_out_of_order", 5, false, true, CONVERT_SUCCESSFUL},
    {"two_free_for_a_new_output", 5, true, false, CONVERT_SUCCESSFUL},
    {"two_free_for_a_new_output_out_of_order", 5, false, false, CONVERT_SUCCESSFUL},
    // Three: the straight conversion has the input, the directory and the temporary file open;
    // on Linux, whose straight conversion needs a fourth for a moment to open the old output
    // (first as a path alone), the conversion goes through the image.
    {"three_free_over_an_existing_output", 6, true, true, CONVERT_SUCCESSFUL},
    {"three_free_over_an_existing_output_out_of_order", 6, false, true, CONVERT_SUCCESSFUL},
    {"one_free_over_an_existing_output", 4, true, true, "Can't create new file!"},
    {"one_free_for_a_new_output", 4, false, false, "Can't create new file!"},
};

class descriptor_limit : public scratch_directory_test,
                         public ::testing::WithParamInterface<descriptor_limit_case> {};

// Where it converts, the output is replaced as always (a hard link keeps the old content);
// where it cannot, nothing is touched.
TEST_P(descriptor_limit, converts_where_the_safe_output_fits_and_else_touches_nothing)
{
    const descriptor_limit_case& c = GetParam();
    const std::string records = s3_record(0x20, {1, 2, 3, 4}) + "\n";
    write_file(in(), c.in_order ? records : records + s3_record(0x10, {5}) + "\n");
    expect_one_message(run_tool({in(), path("expected.s19")}), CONVERT_SUCCESSFUL);
    const std::string expected = read_file(path("expected.s19"));
    std::filesystem::remove(path("expected.s19"));
    if (c.output_exists) {
        write_file(out(), OLD_OUTPUT);
        std::filesystem::create_hard_link(out(), path("link.s19"));
    }
    const std::vector<std::string> before = entries();
    bool converts = std::string(c.message) == CONVERT_SUCCESSFUL;

    // The limit is set in a shell of its own, since with so few descriptors the shell could not
    // redirect the tool's standard error itself; descriptors that the tests inherited are closed
    // before.
    const std::string limited = "sh -c 'exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n " +
                                std::to_string(c.open_files) + "; exec \"$0\" \"$@\"' ";
    expect_one_message(run_tool({in(), out()}, limited), c.message);
    if (c.output_exists) {
        EXPECT_EQ(read_file(out()), converts ? expected : OLD_OUTPUT);
        EXPECT_EQ(read_file(path("link.s19")), OLD_OUTPUT);
        EXPECT_EQ(entries(), before);
    } else {
        EXPECT_EQ(entries().size(), before.size() + (converts ? 1 : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(open_files, descriptor_limit, ::testing::ValuesIn(DESCRIPTOR_LIMITS),
                         case_name());

#endif  // !_WIN32

}  // namespace
