// SPDX-License-Identifier: MIT
// The recipes that the README gives for preparing input with GNU objcopy and for failing a build
// on any message but success, each run as written on a fixture made here, then checked with the
// built s3norm.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t BLOCK_SIZE = 16;
const std::string TERMINATION = "S7050000008C6E\n";

// The output line of the 16-byte block at address holding data from its offset on.
std::string block_line(std::uint32_t address, std::size_t offset,
                       const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> block(BLOCK_SIZE, 0xFF);
    std::copy(data.begin(), data.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    return s3_record(address, block) + "\n";
}

struct shell_run {
    int exit_status;
    std::string output;  // standard output and error together
};

// Runs command with sh in the current directory. A make that it starts must not take the make
// that may be running the tests for its parent.
shell_run run_shell(const std::string& command)
{
    const std::string output_file = "shell-output.txt";
    // The recipes are shell text, fixed by the tests, so running them through sh is the point.
    int status = std::system(  // NOLINT(cert-env33-c)
        ("unset MAKEFLAGS MAKELEVEL MFLAGS; { " + command + "\n} >" + output_file + " 2>&1")
            .c_str());
    shell_run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(output_file)};
    fs::remove(output_file);
    return run;
}

bool commands_exist(const std::string& names)
{
    return run_shell("for name in " + names + "; do command -v $name || exit 1; done")
               .exit_status == 0;
}

// Works in the scratch directory, with the built s3norm first on the PATH, so that the recipes
// run exactly as a user types them.
class recipe_test : public scratch_directory_test {
protected:
    void SetUp() override
    {
        scratch_directory_test::SetUp();
        previous_directory = fs::current_path();
        fs::current_path(directory);
        const char* path = std::getenv("PATH");
        previous_path = path == nullptr ? "/usr/bin:/bin" : path;
        std::string tool_directory = fs::path(S3NORM_EXECUTABLE).parent_path().string();
        setenv("PATH", (tool_directory + ":" + previous_path).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", previous_path.c_str(), 1);
        fs::current_path(previous_directory);
        scratch_directory_test::TearDown();
    }
    fs::path previous_directory;
    std::string previous_path;
};

struct input_recipe {
    const char* name;
    const char* tools;            // commands the fixture and the recipe need
    std::string fixture;          // written to the original file, or
    std::string fixture_command;  // a command that makes it
    const char* original;
    std::string message_before;  // s3norm's on the original
    std::string output_before;   // and what it writes then; empty after a failure
    const char* recipe;          // turns the original into firmware.s19
    std::string output_after;    // s3norm's output for firmware.s19
    friend std::ostream& operator<<(std::ostream& out, const input_recipe& row)
    {
        return out << row.name;
    }
};

const std::string ASSEMBLE_FOUR_BYTES =
    "printf '%s\\n' .text '.globl _start' '_start:' '.byte 0x11,0x22,0x33,0x44' > original.s"
    " && as -o original.o original.s && ld -e _start ";
const std::vector<unsigned char> FOUR_BYTES{0x11, 0x22, 0x33, 0x44};
constexpr std::uint32_t FLASH_BASE = 0x08000000;
constexpr std::size_t LONG_RECORD_BYTES = 40;

// count bytes counting up from first.
std::vector<unsigned char> counting_bytes(std::size_t first, std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (std::size_t index = 0; index < count; ++index)
        bytes[index] = static_cast<unsigned char>(first + index);
    return bytes;
}

class input_recipes : public recipe_test, public ::testing::WithParamInterface<input_recipe> {};

TEST_P(input_recipes, make_input_that_converts_with_the_data)
{
    const input_recipe& row = GetParam();
    if (!commands_exist(row.tools))
        GTEST_SKIP() << "this recipe needs " << row.tools
                     << " on the PATH (objcopy, as and ld come with binutils)";
    if (row.fixture_command.empty()) {
        write_file(row.original, row.fixture);
    } else {
        shell_run fixture = run_shell(row.fixture_command);
        ASSERT_EQ(fixture.exit_status, 0) << fixture.output;
    }

    write_file("before.s19", OLD_OUTPUT);
    expect_one_message(run_tool({row.original, "before.s19"}), row.message_before);
    EXPECT_EQ(read_file("before.s19"), row.output_before.empty() ? OLD_OUTPUT : row.output_before);

    shell_run recipe = run_shell(row.recipe);
    ASSERT_EQ(recipe.exit_status, 0) << recipe.output;
    expect_one_message(run_tool({"firmware.s19", "after.s19"}), "Convert successful!");
    EXPECT_EQ(read_file("after.s19"), row.output_after);
}

INSTANTIATE_TEST_SUITE_P(
    recipes, input_recipes,
    ::testing::Values(
        input_recipe{"s1_and_s2_records_become_s3", "objcopy",
                     "S00600004844521B\nS107001001020304DE\nS208123450AABBCCDD53\nS9030000FC\n", "",
                     "original.s19", "Convert successful!", TERMINATION,
                     "objcopy -I srec -O srec --srec-forceS3 --srec-len=32 original.s19 "
                     "firmware.s19",
                     block_line(0x10, 0, {1, 2, 3, 4}) +
                         block_line(0x123450, 0, {0xAA, 0xBB, 0xCC, 0xDD}) + TERMINATION},
        input_recipe{"elf_file", "objcopy as ld", "",
                     ASSEMBLE_FOUR_BYTES + "-Ttext=0x104 "
                                           "-o original.elf original.o",
                     "original.elf", "Unknown s-record format!", "",
                     "objcopy -O srec --srec-forceS3 --srec-len=32 original.elf firmware.s19",
                     block_line(0x100, 4, FOUR_BYTES) + TERMINATION},
        input_recipe{"elf_file_linked_at_the_flash_base", "objcopy as ld", "",
                     ASSEMBLE_FOUR_BYTES + "-Ttext=0x08000000 -o original.elf original.o",
                     "original.elf", "Unknown s-record format!", "",
                     "objcopy -O srec --srec-forceS3 --srec-len=32 --change-addresses -0x08000000 "
                     "original.elf firmware.s19",
                     block_line(0, 0, FOUR_BYTES) + TERMINATION},
        input_recipe{"s3_records_at_the_flash_base", "objcopy",
                     s3_record(FLASH_BASE + 0x20, FOUR_BYTES) + "\n", "", "original.s19",
                     "S-record out of range!", "",
                     "objcopy -I srec -O srec --srec-forceS3 --srec-len=32 --change-addresses "
                     "-0x08000000 original.s19 firmware.s19",
                     block_line(0x20, 0, FOUR_BYTES) + TERMINATION},
        input_recipe{"records_longer_than_32_bytes", "objcopy",
                     s3_record(0x100, counting_bytes(0, LONG_RECORD_BYTES)) + "\n", "",
                     "original.s19", "S-record too long!", "",
                     "objcopy -I srec -O srec --srec-forceS3 --srec-len=32 original.s19 "
                     "firmware.s19",
                     block_line(0x100, 0, counting_bytes(0, BLOCK_SIZE)) +
                         block_line(0x110, 0, counting_bytes(BLOCK_SIZE, BLOCK_SIZE)) +
                         block_line(0x120, 0, counting_bytes(2 * BLOCK_SIZE, 8)) + TERMINATION},
        input_recipe{"blank_lines", "sed",
                     "\r\n" + s3_record(0x40, FOUR_BYTES) + "\n \t\n" +
                         s3_record(0x50, FOUR_BYTES) + "\r\n\n",
                     "", "original.s19", "Unknown s-record format!", "",
                     "sed '/^[[:space:]]*$/d' original.s19 > firmware.s19",
                     block_line(0x40, 0, FOUR_BYTES) + block_line(0x50, 0, FOUR_BYTES) +
                         TERMINATION},
        // A Windows path in the header, as objcopy writes it there.
        input_recipe{"long_header_line", "sed",
                     "S0510000433A5C55736572735C646576656C6F7065725C70726F6A656374735C6669726D7761"
                     "72655C6170706C69636174696F6E5C6275696C645C52656C656173655C6170706C6963617469"
                     "6F6E2E733139AE\n" +
                         s3_record(0x40, FOUR_BYTES) + "\n",
                     "", "original.s19", "Unknown s-record format!", "",
                     "sed '/^S0/d' original.s19 > firmware.s19",
                     block_line(0x40, 0, FOUR_BYTES) + TERMINATION}),
    case_name());

struct build_recipe {
    const char* name;
    const char* tools;
    std::vector<std::pair<const char*, std::string>> files;  // the recipe's, by name
    const char* command;                                     // runs the recipe on firmware.s19
    const char* produced;                                    // where the normalised file ends up
    friend std::ostream& operator<<(std::ostream& out, const build_recipe& row)
    {
        return out << row.name;
    }
};

const std::string SHELL_LINE = R"(message=$(s3norm firmware.s19 firmware.normalised.s19); )"
                               R"([ "$message" = "Convert successful!" ] || )"
                               R"({ echo "s3norm: $message" >&2; exit 1; })";
const std::string MAKE_RULE = "firmware.normalised.s19: firmware.s19\n"
                              "\t@message=$$(s3norm $< $@); "
                              R"([ "$$message" = "Convert successful!" ] || )"
                              R"({ echo "s3norm: $$message" >&2; exit 1; })"
                              "\n";
const std::string CMAKE_PROJECT = R"(cmake_minimum_required(VERSION 3.16)
project(firmware NONE)
find_program(S3NORM s3norm)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/firmware.normalised.s19
  COMMAND ${CMAKE_COMMAND} -DS3NORM=${S3NORM} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/firmware.s19
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/firmware.normalised.s19
          -P ${CMAKE_CURRENT_SOURCE_DIR}/s3norm-check.cmake
  DEPENDS firmware.s19 s3norm-check.cmake)
add_custom_target(normalised_firmware ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/firmware.normalised.s19)
)";
const std::string CMAKE_CHECK = R"(# Fails unless s3norm reports success:
#   cmake -DS3NORM=s3norm -DINPUT=in.s19 -DOUTPUT=out.s19 -P s3norm-check.cmake
execute_process(COMMAND "${S3NORM}" "${INPUT}" "${OUTPUT}" OUTPUT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result STREQUAL "Convert successful!")
  message(FATAL_ERROR "s3norm: ${result}")
endif()
)";

class build_recipes : public recipe_test, public ::testing::WithParamInterface<build_recipe> {};

TEST_P(build_recipes, succeed_on_success_only_and_fail_again_until_the_input_is_fixed)
{
    const build_recipe& row = GetParam();
    if (!commands_exist(row.tools))
        GTEST_SKIP() << "this recipe needs " << row.tools;
    for (const auto& [name, content] : row.files)
        write_file(name, content);

    write_file("firmware.s19", s3_record(0x40, FOUR_BYTES) + "\n");
    shell_run good = run_shell(row.command);
    EXPECT_EQ(good.exit_status, 0) << good.output;
    EXPECT_EQ(read_file(row.produced), block_line(0x40, 0, FOUR_BYTES) + TERMINATION);

    // Newer than the output, so that make and CMake see the output as out of date.
    write_file("firmware.s19", "this is no S-record\n");
    fs::last_write_time("firmware.s19",
                        fs::last_write_time(row.produced) + std::chrono::seconds(1));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        shell_run faulty = run_shell(row.command);
        EXPECT_NE(faulty.exit_status, 0) << "attempt " << attempt;
        EXPECT_NE(faulty.output.find("s3norm: Unknown s-record format!"), std::string::npos)
            << "attempt " << attempt << ": " << faulty.output;
    }
    EXPECT_EQ(read_file(row.produced), block_line(0x40, 0, FOUR_BYTES) + TERMINATION);
}

INSTANTIATE_TEST_SUITE_P(
    recipes, build_recipes,
    ::testing::Values(
        build_recipe{"posix_shell_line",
                     "sh",
                     {{"recipe.sh", SHELL_LINE + "\n"}},
                     "sh recipe.sh",
                     "firmware.normalised.s19"},
        build_recipe{
            "make_rule", "make", {{"Makefile", MAKE_RULE}}, "make", "firmware.normalised.s19"},
        build_recipe{"cmake_custom_command",
                     "cmake",
                     {{"CMakeLists.txt", CMAKE_PROJECT}, {"s3norm-check.cmake", CMAKE_CHECK}},
                     "cmake -S . -B build >/dev/null && cmake --build build",
                     "build/firmware.normalised.s19"}),
    case_name());

}  // namespace
