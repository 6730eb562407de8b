// SPDX-License-Identifier: MIT
// The recipes that the README gives for preparing input with GNU objcopy and for failing a build
// on any message but success, each run as written on a fixture made here, then checked with the
// built s3norm; the build recipes also with the Windows build under Wine; and the steps of the
// CMake package, which stands in for those recipes.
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
    const char* goes_on;  // what the command prints after a failed recipe, if anything
    friend std::ostream& operator<<(std::ostream& out, const build_recipe& row)
    {
        return out << row.name;
    }
};

const std::string SHELL_FUNCTION =
    "s3norm_checked() {\n"
    R"(    message=$(s3norm "$1" "$2" | tr -d '\r'))"
    "\n"
    R"(    [ "$message" = "Convert successful!" ] || { echo "s3norm: $message" >&2; return 1; })"
    "\n}\n"
    "s3norm_checked firmware.s19 firmware.normalised.s19\n";
// Sourced as a user pastes it, the function must hand the failure back rather than end the shell.
const char* const SHELL_SOURCED =
    R"(sh -c '. ./recipe.sh; status=$?; echo "the shell goes on"; exit $status')";
const std::string MAKE_RULE = "firmware.normalised.s19: firmware.s19\n"
                              R"(	@message=$$(s3norm $< $@ | tr -d '\r'); )"
                              R"([ "$$message" = "Convert successful!" ] || )"
                              R"({ echo "s3norm: $$message" >&2; exit 1; })"
                              "\n";
const std::string CMAKE_PROJECT = R"(cmake_minimum_required(VERSION 3.18)
project(firmware NONE)
find_program(S3NORM s3norm REQUIRED)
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
const char* const CMAKE_BUILD = "cmake -S . -B build >/dev/null && cmake --build build";
const std::string PYTHON_FUNCTION =
    R"(# s3norm_checked(INPUT, OUTPUT) converts INPUT into OUTPUT with s3norm, and raises RuntimeError
# unless it reports success. As a build step: python3 s3norm_checked.py S3NORM INPUT OUTPUT
import subprocess
import sys


def s3norm_checked(source, target, s3norm="s3norm"):
    # universal_newlines reads the CR LF of the Windows build as a line feed.
    result = subprocess.run([s3norm, source, target], stdout=subprocess.PIPE,
                            universal_newlines=True, check=True)
    message = result.stdout.rstrip("\n")
    if message != "Convert successful!":
        raise RuntimeError("s3norm: " + message)


if __name__ == "__main__":
    try:
        s3norm_checked(sys.argv[2], sys.argv[3], sys.argv[1])
    except (OSError, subprocess.CalledProcessError, RuntimeError) as error:
        sys.exit(str(error))
)";
// A test rig's call, whose failure must be the function's exception, not a message and a status.
const char* const PYTHON_RIG = R"(python3 -c 'from s3norm_checked import s3norm_checked
s3norm_checked("firmware.s19", "firmware.normalised.s19")')";
const std::string MESON_PROJECT = R"(project('firmware')
s3norm = find_program('s3norm')
python = find_program('python3')
custom_target('normalised_firmware',
  input : 'firmware.s19',
  output : 'firmware.normalised.s19',
  command : [python, files('s3norm_checked.py'), s3norm, '@INPUT@', '@OUTPUT@'],
  depend_files : files('s3norm_checked.py'),
  build_by_default : true)
)";
// A second setup of the same folder leaves it as it is, as a build run again would.
const char* const MESON_BUILD = "meson setup build >/dev/null && meson compile -C build";
// A batch file, so with CR LF line ends, as cmd.exe expects.
const std::string CMD_BATCH =
    "@echo off\r\n"
    "set \"message=\"\r\n"
    "for /f \"delims=\" %%m in ('s3norm.exe firmware.s19 firmware.normalised.s19') "
    "do set \"message=%%m\"\r\n"
    "if not \"%message%\"==\"Convert successful!\" "
    "(echo s3norm: %message% 1>&2 & exit /b 1)\r\n";

// Runs row's recipe on a good input, then twice on a faulty one, as a build would run it again;
// converted is what the tool writes for the good one.
void check_build_recipe(const build_recipe& row, const std::string& converted)
{
    for (const auto& [name, content] : row.files)
        write_file(name, content);

    write_file("firmware.s19", s3_record(0x40, FOUR_BYTES) + "\n");
    shell_run good = run_shell(row.command);
    EXPECT_EQ(good.exit_status, 0) << good.output;
    EXPECT_EQ(read_file(row.produced), converted);

    // Newer than the output, so that make and CMake see the output as out of date.
    write_file("firmware.s19", "this is no S-record\n");
    fs::last_write_time("firmware.s19",
                        fs::last_write_time(row.produced) + std::chrono::seconds(1));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        shell_run faulty = run_shell(row.command);
        EXPECT_NE(faulty.exit_status, 0) << "attempt " << attempt;
        EXPECT_NE(faulty.output.find("s3norm: Unknown s-record format!"), std::string::npos)
            << "attempt " << attempt << ": " << faulty.output;
        if (*row.goes_on != '\0') {
            EXPECT_NE(faulty.output.find(row.goes_on), std::string::npos) << faulty.output;
        }
    }
    EXPECT_EQ(read_file(row.produced), converted);
}

const build_recipe SHELL_RECIPE{"posix_shell_function",          "sh tr",
                                {{"recipe.sh", SHELL_FUNCTION}}, SHELL_SOURCED,
                                "firmware.normalised.s19",       "the shell goes on"};
const build_recipe MAKE_RECIPE{
    "make_rule", "make tr", {{"Makefile", MAKE_RULE}}, "make", "firmware.normalised.s19", ""};
const build_recipe CMAKE_RECIPE{
    "cmake_custom_command",
    "cmake",
    {{"CMakeLists.txt", CMAKE_PROJECT}, {"s3norm-check.cmake", CMAKE_CHECK}},
    CMAKE_BUILD,
    "build/firmware.normalised.s19",
    ""};

const build_recipe PYTHON_RECIPE{"python_function",
                                 "python3",
                                 {{"s3norm_checked.py", PYTHON_FUNCTION}},
                                 PYTHON_RIG,
                                 "firmware.normalised.s19",
                                 "RuntimeError: s3norm: Unknown s-record format!"};
const build_recipe MESON_RECIPE{
    "meson_custom_target",
    "meson ninja python3",
    {{"meson.build", MESON_PROJECT}, {"s3norm_checked.py", PYTHON_FUNCTION}},
    MESON_BUILD,
    "build/firmware.normalised.s19",
    ""};

class build_recipes : public recipe_test, public ::testing::WithParamInterface<build_recipe> {};

TEST_P(build_recipes, succeed_on_success_only_and_fail_again_until_the_input_is_fixed)
{
    const build_recipe& row = GetParam();
    if (!commands_exist(row.tools))
        GTEST_SKIP() << "this recipe needs " << row.tools;
    check_build_recipe(row, block_line(0x40, 0, FOUR_BYTES) + TERMINATION);
}

INSTANTIATE_TEST_SUITE_P(recipes, build_recipes,
                         ::testing::Values(SHELL_RECIPE, MAKE_RECIPE, CMAKE_RECIPE, PYTHON_RECIPE,
                                           MESON_RECIPE),
                         case_name());

struct setup_without_tool {
    const char* name;
    const build_recipe& recipe;
    const char* setup;       // configures the recipe's build
    const char* message;     // what it must stop with
    const char* build_file;  // what it must then not have written
    friend std::ostream& operator<<(std::ostream& out, const setup_without_tool& row)
    {
        return out << row.name;
    }
};

class setups_without_the_tool : public recipe_test,
                                public ::testing::WithParamInterface<setup_without_tool> {};

TEST_P(setups_without_the_tool, stop_at_once)
{
    const setup_without_tool& row = GetParam();
    if (!commands_exist(row.recipe.tools))
        GTEST_SKIP() << "this recipe needs " << row.recipe.tools;
    // The PATH without the folder of the built tool.
    setenv("PATH", previous_path.c_str(), 1);
    if (commands_exist("s3norm"))
        GTEST_SKIP() << "an installed s3norm is on the PATH";
    for (const auto& [name, content] : row.recipe.files)
        write_file(name, content);
    write_file("firmware.s19", s3_record(0x40, FOUR_BYTES) + "\n");

    shell_run configure = run_shell(row.setup);
    EXPECT_NE(configure.exit_status, 0);
    EXPECT_NE(configure.output.find(row.message), std::string::npos) << configure.output;
    EXPECT_FALSE(fs::exists(row.build_file));
}

INSTANTIATE_TEST_SUITE_P(
    recipes, setups_without_the_tool,
    ::testing::Values(setup_without_tool{"cmake_custom_command", CMAKE_RECIPE,
                                         "cmake -S . -B build",
                                         "Could not find S3NORM using the following names: s3norm",
                                         "build/Makefile"},
                      setup_without_tool{"meson_custom_target", MESON_RECIPE, "meson setup build",
                                         "ERROR: Program 's3norm' not found", "build/build.ninja"}),
    case_name());

// A build that converts the files of INPUTS with the package's s3norm_normalize, whose own target
// all builds; a second target that named out.s37 would race with it.
const std::string PACKAGE_PROJECT = R"(cmake_minimum_required(VERSION 3.20)
project(firmware NONE)
find_package(s3norm 1.3 CONFIG REQUIRED)
s3norm_normalize(out.s37 ${INPUTS})
)";

struct package_step {
    const char* name;
    std::vector<std::string> inputs;  // the contents of the inputs, in their order
    const char* program;  // a script run in the tool's place, the tool being $tool; or empty
    std::string output;   // what the step makes, or
    const char* message;  // what the failed step prints, if it must fail
    friend std::ostream& operator<<(std::ostream& out, const package_step& row)
    {
        return out << row.name;
    }
};

// text with each run of spaces and line feeds made one space, as CMake wraps its messages.
std::string unwrapped(const std::string& text)
{
    std::string result;
    for (char character : text) {
        bool blank = character == ' ' || character == '\n';
        if (!blank)
            result += character;
        else if (result.empty() || result.back() != ' ')
            result += ' ';
    }
    return result;
}

class package_steps : public recipe_test, public ::testing::WithParamInterface<package_step> {};

TEST_P(package_steps, convert_the_joined_inputs_or_fail_with_the_message_and_leave_no_output)
{
    const package_step& row = GetParam();
    if (!commands_exist("cmake"))
        GTEST_SKIP() << "the package's steps need cmake";
    const fs::path inputs_folder = directory / "inputs with spaces";
    fs::create_directory(inputs_folder);
    std::string inputs;
    for (std::size_t index = 0; index < row.inputs.size(); ++index) {
        fs::path input = inputs_folder / ("input " + std::to_string(index) + ".s19");
        write_file(input, row.inputs[index]);
        inputs += (index == 0 ? "" : ";") + input.string();
    }
    std::string program = S3NORM_EXECUTABLE;
    if (*row.program != '\0') {
        program = path("program in the tool's place");
        write_file(program,
                   "#!/bin/sh\ntool=" + shell_quoted(S3NORM_EXECUTABLE) + "\n" + row.program);
        fs::permissions(program, fs::perms::owner_all);
    }
    write_file("CMakeLists.txt", PACKAGE_PROJECT);
    shell_run configure =
        run_shell("cmake -S . -B build -Ds3norm_DIR=" + shell_quoted(S3NORM_PACKAGE_DIR) +
                  " -DS3NORM_EXECUTABLE=" + shell_quoted(program) + " -DS3NORM_MAP_EXECUTABLE=" +
                  shell_quoted(S3NORM_MAP_EXECUTABLE) + " -DINPUTS=" + shell_quoted(inputs));
    ASSERT_EQ(configure.exit_status, 0) << configure.output;
    // An earlier run's output, older than the inputs, which a failed step must not leave.
    write_file("build/out.s37", OLD_OUTPUT);
    fs::last_write_time("build/out.s37", fs::last_write_time(inputs_folder / "input 0.s19") -
                                             std::chrono::seconds(10));

    shell_run build = run_shell("cmake --build build");
    if (row.message == nullptr) {
        EXPECT_EQ(build.exit_status, 0) << build.output;
        EXPECT_EQ(read_file("build/out.s37"), row.output);
    } else {
        EXPECT_NE(build.exit_status, 0);
        EXPECT_NE(unwrapped(build.output).find(row.message), std::string::npos) << build.output;
        EXPECT_FALSE(fs::exists("build/out.s37"));
    }
}

const std::vector<unsigned char> OTHER_FOUR_BYTES{0x55, 0x66, 0x77, 0x88};
const std::string CTRL_Z = "\x1A";

INSTANTIATE_TEST_SUITE_P(
    recipes, package_steps,
    ::testing::Values(
        package_step{"one_input",
                     {s3_record(0x40, FOUR_BYTES) + "\n"},
                     "",
                     block_line(0x40, 0, FOUR_BYTES) + TERMINATION,
                     nullptr},
        package_step{
            "later_inputs_win",
            {s3_record(0x40, FOUR_BYTES) + "\r\n", s3_record(0x40, OTHER_FOUR_BYTES) + "\n"},
            "",
            block_line(0x40, 0, OTHER_FOUR_BYTES) + TERMINATION,
            nullptr},
        // Else the two records would be one line, too long to be read as a record.
        package_step{"a_line_feed_ends_an_input_whose_last_line_has_none",
                     {s3_record(0x40, FOUR_BYTES), s3_record(0x50, OTHER_FOUR_BYTES) + "\n"},
                     "",
                     block_line(0x40, 0, FOUR_BYTES) + block_line(0x50, 0, OTHER_FOUR_BYTES) +
                         TERMINATION,
                     nullptr},
        package_step{"a_ctrl_z_before_the_last_input_fails",
                     {s3_record(0x40, FOUR_BYTES) + "\n" + CTRL_Z + s3_record(0x50, FOUR_BYTES),
                      s3_record(0x60, OTHER_FOUR_BYTES) + "\n"},
                     "",
                     "",
                     "input 0.s19 holds a Ctrl-Z (0x1A) at offset 23"},
        package_step{
            "a_ctrl_z_in_the_last_input_ends_it_as_in_one_file",
            {s3_record(0x40, FOUR_BYTES) + "\n",
             s3_record(0x50, OTHER_FOUR_BYTES) + "\n" + CTRL_Z + s3_record(0x60, FOUR_BYTES)},
            "",
            block_line(0x40, 0, FOUR_BYTES) + block_line(0x50, 0, OTHER_FOUR_BYTES) + TERMINATION,
            nullptr},
        package_step{"a_faulty_line_fails_with_the_message",
                     {s3_record(0x40, FOUR_BYTES) + "\n", "this is no S-record\n"},
                     "",
                     "",
                     "s3norm: Unknown s-record format! (converting "},
        // The Windows program's message ends in CR LF.
        package_step{"a_message_in_cr_lf",
                     {s3_record(0x40, FOUR_BYTES) + "\n"},
                     R"("$tool" "$@" | sed 's/$/\r/')",
                     block_line(0x40, 0, FOUR_BYTES) + TERMINATION,
                     nullptr},
        package_step{"a_message_other_than_success_fails",
                     {s3_record(0x40, FOUR_BYTES) + "\n"},
                     "[ $# -eq 2 ] || exec \"$tool\"\n\"$tool\" \"$@\" >/dev/null\n"
                     "echo 'Convert successful! Almost.'\n",
                     "",
                     "s3norm: Convert successful! Almost. (converting "}),
    case_name());

// A script that runs the Windows program tool under Wine with its standard output a pipe. A
// start that Wine ends at once, printing nothing, is tried again, as for the test programs; the
// tool always prints.
std::string wine_wrapper(const std::string& tool)
{
    return "#!/bin/sh\n"
           "captured=$(mktemp)\n"
           "for attempt in 1 2 3; do\n"
           "    wine " +
           shell_quoted(tool) +
           " \"$@\" | cat >\"$captured\"\n"
           "    [ -s \"$captured\" ] && break\n"
           "done\n"
           "cat \"$captured\"\n"
           "rm -f \"$captured\"\n";
}

// The Windows build, given by S3NORM_WINDOWS_TOOL (make test-windows sets it), run under Wine
// as s3norm: its message ends in CR LF, as under Git Bash or MSYS, and reaches the recipes
// through a pipe. Wine's session runs in the prefix of that build.
class windows_build_recipes : public recipe_test,
                              public ::testing::WithParamInterface<build_recipe> {
protected:
    static void SetUpTestSuite()
    {
        const char* tool = std::getenv("S3NORM_WINDOWS_TOOL");
        if (tool == nullptr)
            return;
        windows_tool = tool;
        wine_prefix = (fs::path(windows_tool).parent_path() / "wine-prefix").string();
        if (!fs::exists(windows_tool)) {
            unavailable = windows_tool + " does not exist";
        } else if (!commands_exist("wine wineserver")) {
            unavailable = "wine and wineserver are not on the PATH";
        } else {
            // Started apart from the pipes of the recipes, which Wine's session would
            // otherwise hold open after the first program has ended.
            shell_run session =
                run_shell("sh " + shell_quoted(S3NORM_WINE_RUNNER) + " " +
                          shell_quoted(wine_prefix) + " cmd /c exit 0 </dev/null >/dev/null 2>&1");
            if (session.exit_status != 0)
                unavailable = "Wine did not start in " + wine_prefix;
        }
    }
    static void TearDownTestSuite()
    {
        if (!windows_tool.empty() && unavailable.empty())
            run_shell("WINEPREFIX=" + shell_quoted(wine_prefix) + " wineserver -k");
    }
    void SetUp() override
    {
        recipe_test::SetUp();
        if (windows_tool.empty())
            GTEST_SKIP() << "set S3NORM_WINDOWS_TOOL to the s3norm.exe of a Windows build to run "
                            "these under Wine (make test-windows does)";
        // Asked for, they must run.
        ASSERT_TRUE(unavailable.empty()) << unavailable;
        fs::create_directory("windows-tool");
        write_file("windows-tool/s3norm", wine_wrapper(windows_tool));
        fs::permissions("windows-tool/s3norm", fs::perms::owner_all);
        std::string windows_directory = fs::path(windows_tool).parent_path().string();
        std::replace(windows_directory.begin(), windows_directory.end(), '/', '\\');
        setenv("PATH", ((directory / "windows-tool").string() + ":" + previous_path).c_str(), 1);
        // Wine adds WINEPATH to the PATH of the Windows programs, so cmd finds s3norm.exe.
        setenv("WINEPATH", ("Z:" + windows_directory).c_str(), 1);
        setenv("WINEPREFIX", wine_prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("S3NORM_WINE_RUNNER", S3NORM_WINE_RUNNER, 1);
    }
    void TearDown() override
    {
        unsetenv("WINEPATH");
        unsetenv("WINEPREFIX");
        unsetenv("WINEDEBUG");
        unsetenv("S3NORM_WINE_RUNNER");
        recipe_test::TearDown();
    }
    static std::string windows_tool;
    static std::string wine_prefix;
    static std::string unavailable;  // why they cannot run, though asked for
};

std::string windows_build_recipes::windows_tool;
std::string windows_build_recipes::wine_prefix;
std::string windows_build_recipes::unavailable;

TEST_P(windows_build_recipes, succeed_on_success_only_and_fail_again_until_the_input_is_fixed)
{
    const build_recipe& row = GetParam();
    if (!commands_exist(row.tools))
        GTEST_SKIP() << "this recipe needs " << row.tools;
    // Else the recipes would be tested on a message without the CR that they must bear.
    write_file("probe.s19", s3_record(0x40, FOUR_BYTES) + "\n");
    EXPECT_EQ(run_shell("s3norm probe.s19 probe.normalised.s19").output, "Convert successful!\r\n");
    check_build_recipe(row, "S3150000004011223344FFFFFFFFFFFFFFFFFFFFFFFF0C\r\nS7050000008C6E\r\n");
}

// cmd.exe itself runs the batch file; Wine has no findstr, so the recipe must not need it.
const build_recipe CMD_RECIPE{"cmd_batch_file",
                              "wine",
                              {{"recipe.bat", CMD_BATCH}},
                              "sh \"$S3NORM_WINE_RUNNER\" \"$WINEPREFIX\" cmd /c recipe.bat",
                              "firmware.normalised.s19",
                              ""};

INSTANTIATE_TEST_SUITE_P(recipes, windows_build_recipes,
                         ::testing::Values(SHELL_RECIPE, MAKE_RECIPE, CMAKE_RECIPE, PYTHON_RECIPE,
                                           MESON_RECIPE, CMD_RECIPE),
                         case_name());

}  // namespace
