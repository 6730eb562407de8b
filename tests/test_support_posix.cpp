// Test helpers that only POSIX systems can give.
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

std::FILE* temporary_stream()
{
    return std::tmpfile();
}

std::FILE* stream_failing_reads()
{
    // Reading a directory's stream fails on this platform.
    return std::fopen(".", "rb");
}

std::FILE* stream_failing_writes()
{
    std::FILE* full = std::fopen("/dev/full", "w");
    // Buffered, the stream would fail only at its close, not in the writes under test.
    if (full != nullptr && setvbuf(full, nullptr, _IONBF, 0) != 0) {
        (void)std::fclose(full);
        return nullptr;
    }
    return full;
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
    // Through the shell on purpose, for shell_prefix; every argument is quoted.
    std::FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c)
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

void scratch_directory_test::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "s3norm-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
}
