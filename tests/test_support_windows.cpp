// SPDX-License-Identifier: MIT
// Test helpers for Windows: failing streams, scratch directories and running the tool as a child
// process, without a shell.
#include "test_support.h"

#include <random>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

namespace fs = std::filesystem;

constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr DWORD READ_CHUNK_SIZE = 4096;

std::wstring widened(const std::string& utf8)
{
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// Quotes argument so that the command-line parser of the C runtime gives it back unchanged:
// backslashes are literal except in front of a quote, where each needs a second one.
std::wstring quoted_argument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += character;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::string everything_from(HANDLE pipe)
{
    std::string content;
    char buffer[READ_CHUNK_SIZE];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
        content.append(buffer, got);
    return content;
}

std::wstring tool_command_line(const std::vector<std::string>& arguments,
                               const std::string& executable = S3NORM_EXECUTABLE)
{
    std::wstring command = quoted_argument(widened(executable));
    for (const std::string& argument : arguments)
        command += L" " + quoted_argument(widened(argument));
    return command;
}

// Sends Ctrl-C to every process of the console of process, which has one of its own. Console
// events reach only the processes of one console, so this process joins it for the moment,
// ignoring the event itself, and then goes back to the console it came from.
void interrupt_console_of(DWORD process)
{
    FreeConsole();
    if (AttachConsole(process) != 0) {
        SetConsoleCtrlHandler(nullptr, TRUE);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
}

void rejoin_own_console()
{
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(nullptr, FALSE);
}

// Waits for process to end, puts its exit code into run and closes its handles.
void finish_process(const PROCESS_INFORMATION& process, tool_run& run)
{
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    if (GetExitCodeProcess(process.hProcess, &exit_code) != 0)
        run.exit_status = static_cast<int>(exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace

std::FILE* temporary_stream()
{
    // Not tmpfile: Wine's can hand the same name to test programs started in the same instant,
    // and msvcrt's puts the file in the root of the drive, where users may not write.
    std::random_device entropy;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("s3norm-stream-" + std::to_string(entropy()));
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        return descriptor < 0 ? nullptr : _fdopen(descriptor, "w+b");
    }
    return nullptr;
}

std::FILE* stream_failing_reads()
{
    // Only a handle opened with backup semantics reaches a directory; reading it then fails.
    HANDLE directory = CreateFileW(L".", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return nullptr;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(directory), _O_RDONLY | _O_BINARY);
    return descriptor < 0 ? nullptr : _fdopen(descriptor, "rb");
}

std::FILE* stream_failing_writes()
{
    std::FILE* read_only = _wfopen(L"NUL", L"rb");
    if (read_only != nullptr && setvbuf(read_only, nullptr, _IONBF, 0) != 0) {
        (void)std::fclose(read_only);
        return nullptr;
    }
    return read_only;
}

tool_run run_tool(const std::vector<std::string>& arguments)
{
    return run_executable(S3NORM_EXECUTABLE, arguments);
}

tool_run run_executable(const std::string& executable, const std::vector<std::string>& arguments)
{
    tool_run run{"", "", -1};
    std::wstring command = tool_command_line(arguments, executable);

    // Standard error goes to a file rather than a second pipe, so that a child writing a lot
    // there cannot block while standard output is read.
    fs::path error_file =
        fs::temp_directory_path() / ("s3norm-stderr-" + std::to_string(GetCurrentProcessId()));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE error_handle = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    HANDLE output_read = INVALID_HANDLE_VALUE;
    HANDLE output_write = INVALID_HANDLE_VALUE;
    if (error_handle == INVALID_HANDLE_VALUE)
        return run;
    if (CreatePipe(&output_read, &output_write, &inherited, 0) == 0) {
        CloseHandle(error_handle);
        return run;
    }
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output_write;
    startup.hStdError = error_handle;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    // Only the child may hold the writing ends now, so that reading ends when the child does.
    CloseHandle(output_write);
    CloseHandle(error_handle);
    if (started != 0) {
        run.standard_output = everything_from(output_read);
        finish_process(process, run);
    }
    CloseHandle(output_read);
    run.standard_error = read_file(error_file);
    std::error_code ignored;
    fs::remove(error_file, ignored);
    return run;
}

namespace {

// The moment that a run which does not wait for its reader is given to end, and how long it may
// take to get as far as its message, under Wine too.
constexpr DWORD MOMENT_TO_END_MILLISECONDS = 500;
constexpr ULONGLONG REACH_BOUND_MILLISECONDS = 60000;

// Fills the pipe that write_end writes to, which takes nothing once full as it is non-blocking;
// returns how many bytes it took.
std::size_t fill_pipe(HANDLE write_end)
{
    static const char filler[READ_CHUNK_SIZE] = {};
    std::size_t filled = 0;
    // Whole chunks first, then single bytes for whatever room they leave.
    for (DWORD size : {READ_CHUNK_SIZE, DWORD{1}}) {
        DWORD written = 0;
        while (WriteFile(write_end, filler, size, &written, nullptr) != 0 && written > 0)
            filled += written;
    }
    return filled;
}

}  // namespace

tool_run run_tool_into_full_non_blocking_pipe(const std::vector<std::string>& arguments,
                                              const std::function<bool()>& at_message,
                                              bool interrupt)
{
    tool_run run{"", "", -1};
    std::wstring command = tool_command_line(arguments);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = INVALID_HANDLE_VALUE;
    HANDLE output_write = INVALID_HANDLE_VALUE;
    if (CreatePipe(&output_read, &output_write, &inherited, 0) == 0)
        return run;
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    DWORD non_blocking = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    std::size_t filled = 0;
    if (SetNamedPipeHandleState(output_write, &non_blocking, nullptr, nullptr) != 0)
        filled = fill_pipe(output_write);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    BOOL started =
        filled > 0 && CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                     CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process) != 0;
    CloseHandle(output_write);
    if (started) {
        const ULONGLONG deadline = GetTickCount64() + REACH_BOUND_MILLISECONDS;
        while (!at_message() && GetTickCount64() < deadline &&
               WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
        }
        if (interrupt)
            interrupt_console_of(process.dwProcessId);
        (void)WaitForSingleObject(process.hProcess, MOMENT_TO_END_MILLISECONDS);
        if (interrupt)
            rejoin_own_console();
        const std::string everything = everything_from(output_read);
        run.standard_output = everything.size() > filled ? everything.substr(filled) : "";
        finish_process(process, run);
    }
    CloseHandle(output_read);
    return run;
}

bool run_tool_interrupted(const std::vector<std::string>& arguments,
                          const std::function<bool()>& started_writing, unsigned long& exit_code)
{
    std::wstring command = tool_command_line(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                       nullptr, nullptr, &startup, &process) == 0)
        return false;
    bool interrupted = false;
    while (!interrupted && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        interrupted = started_writing();
        if (!interrupted)
            Sleep(1);
    }
    if (interrupted)
        interrupt_console_of(process.dwProcessId);
    WaitForSingleObject(process.hProcess, INFINITE);
    if (interrupted)
        rejoin_own_console();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    exit_code = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return interrupted;
}

void scratch_directory_test::SetUp()
{
    std::random_device entropy;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / ("s3norm-test-" + std::to_string(entropy()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            directory = candidate;
            return;
        }
    }
    FAIL() << "no scratch directory could be created";
}
