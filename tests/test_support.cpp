#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

std::FILE* stream_holding(const std::string& content)
{
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr)
        return nullptr;
    std::fwrite(content.data(), 1, content.size(), stream);
    std::rewind(stream);
    return stream;
}

std::string content_of(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string content;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        content.append(buffer, got);
    return content;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary);
    file << content;
}

std::string s3_record(std::uint32_t address, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> bytes{static_cast<unsigned char>(data.size() + 5),
                                     static_cast<unsigned char>(address >> 24),
                                     static_cast<unsigned char>(address >> 16),
                                     static_cast<unsigned char>(address >> 8),
                                     static_cast<unsigned char>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char byte : bytes)
        sum += byte;
    bytes.push_back(static_cast<unsigned char>(~sum));
    std::string line = "S3";
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line;
}

namespace {

std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char character : text)
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

}  // namespace

tool_run run_tool(const std::vector<std::string>& arguments, const std::string& shell_prefix)
{
    std::filesystem::path error_file =
        std::filesystem::temp_directory_path() / ("s3norm-stderr-" + std::to_string(getpid()));
    std::string command = shell_prefix + shell_quoted(S3NORM_EXECUTABLE);
    for (const std::string& argument : arguments)
        command += " " + shell_quoted(argument);
    command += " 2>" + shell_quoted(error_file.string());

    tool_run run{};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        run.exit_status = -1;
        return run;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.standard_output.append(buffer, got);
    int status = pclose(pipe);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.standard_error = read_file(error_file);
    std::filesystem::remove(error_file);
    return run;
}

void expect_one_message(const tool_run& run, const std::string& message)
{
    EXPECT_EQ(run.standard_output, message + "\n");
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
}

void scratch_directory_test::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "s3norm-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
}

void scratch_directory_test::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::vector<std::string> scratch_directory_test::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
