// SPDX-License-Identifier: MIT
// Test helpers that only POSIX systems can give.
#include "test_support.h"

#include <pwd.h>
#include <sys/stat.h>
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

const char UNPRIVILEGED_USER[] = "nobody";
const char RUN_AS_UNPRIVILEGED_USER[] = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

// A fresh empty directory of the given pattern (ending in XXXXXX) in the system's temporary
// directory; empty when none could be made.
std::filesystem::path new_directory(const std::string& pattern)
{
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    return mkdtemp(path.data()) != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

}  // namespace

std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char character : text)
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

tool_run run_tool(const std::vector<std::string>& arguments, const std::string& shell_prefix,
                  const std::string& executable)
{
    std::filesystem::path error_file =
        std::filesystem::temp_directory_path() / ("s3norm-stderr-" + std::to_string(getpid()));
    std::string command = shell_prefix + shell_quoted(executable);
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

tool_run run_executable(const std::string& executable, const std::vector<std::string>& arguments)
{
    return run_tool(arguments, "", executable);
}

void scratch_directory_test::SetUp()
{
    directory = new_directory("s3norm-test-XXXXXX");
    ASSERT_FALSE(directory.empty());
}

void unprivileged_test::SetUp()
{
    scratch_directory_test::SetUp();
    as_root = geteuid() == 0;
    if (!as_root)
        return;
    const passwd* user = getpwnam(UNPRIVILEGED_USER);
    ASSERT_NE(user, nullptr) << "no user " << UNPRIVILEGED_USER << " to run the tool as";
    unprivileged_uid = user->pw_uid;
    unprivileged_gid = user->pw_gid;
    hand_over(directory.string());
    tool_directory = new_directory("s3norm-tool-XXXXXX");
    ASSERT_FALSE(tool_directory.empty());
    ASSERT_EQ(chmod(tool_directory.c_str(), 0755), 0);
#ifdef S3NORM_TOOL_IN_OWN_FOLDER
    // The tool is a script that runs the program beside it under an emulator: both go.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(S3NORM_EXECUTABLE).parent_path()))
        std::filesystem::copy_file(entry.path(), tool_directory / entry.path().filename());
#else
    std::filesystem::copy_file(S3NORM_EXECUTABLE, tool_directory / "s3norm");
#endif
}

void unprivileged_test::TearDown()
{
    if (!tool_directory.empty())
        std::filesystem::remove_all(tool_directory);
    scratch_directory_test::TearDown();
}

tool_run unprivileged_test::run_unprivileged(const std::vector<std::string>& arguments,
                                             const std::string& shell_prefix) const
{
    if (!as_root)
        return run_tool(arguments, shell_prefix);
    return run_tool(arguments, shell_prefix + RUN_AS_UNPRIVILEGED_USER,
                    (tool_directory / "s3norm").string());
}

void unprivileged_test::hand_over(const std::string& path) const
{
    if (as_root) {
        ASSERT_EQ(lchown(path.c_str(), unprivileged_uid, unprivileged_gid), 0) << path;
    }
}
