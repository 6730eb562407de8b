// SPDX-License-Identifier: MIT
// Safe output on Windows: the temporary file takes the target's place with ReplaceFileW, which
// keeps the old file's access rights, or moves there with MoveFileExW when there is no target
// yet; a console event that ends the process removes it first. Paths go to the system in their
// long form.
#include "output_file.h"

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "file_metadata.h"
#include "long_path.h"
#include "output_file_platform.h"

namespace {

constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr std::size_t MAX_NAME_LENGTH = 255;  // characters in one name, on NTFS, FAT and ReFS
constexpr DWORD SHARE_WITH_EVERYONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr wchar_t PATH_SEPARATORS[] = L"\\/";
constexpr wchar_t DRIVE_SEPARATOR = L':';
// The status that Windows itself ends a process with on Ctrl-C, so that callers see the run as
// interrupted.
constexpr UINT INTERRUPTED_EXIT_CODE = 0xC000013A;

// The temporary file that a console event removes. The event's handler runs on a thread of its
// own and can reach nothing but global state; the lock keeps the main thread from creating,
// renaming or removing the file while the handler looks at it, and the handler never gives it
// back, so that nothing moves once the process is ending.
SRWLOCK removal_lock = SRWLOCK_INIT;
const path_string* pending_removal = nullptr;
// Once the new content has replaced the target, the run is complete: the main thread keeps the
// lock until the run's message is out, so that an event waits for it.
bool held_since_replacement = false;

BOOL WINAPI remove_temporary_and_end(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&removal_lock);
    if (pending_removal != nullptr)
        DeleteFileW(pending_removal->c_str());
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_EXIT_CODE);
    return TRUE;
}

// Where the name of the file in path begins: after its last separator, or after a drive
// ("C:name" names a file in the drive's current directory).
std::size_t name_start(const path_string& path)
{
    std::size_t separator = path.find_last_of(PATH_SEPARATORS);
    if (separator != path_string::npos)
        return separator + 1;
    return path.size() >= 2 && path[1] == DRIVE_SEPARATOR ? 2 : 0;
}

// Wraps handle in a text stream for writing, which turns each line feed into CR LF. The handle
// belongs to the stream afterwards, or is closed when no stream could be made.
std::FILE* text_stream_over(HANDLE handle)
{
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "w");
    if (stream == nullptr)
        _close(descriptor);
    return stream;
}

// Creates a new file with a name of its own beside the target, which no other program may open
// while it is written but which the console handler may remove; INVALID_HANDLE_VALUE when that
// is impossible.
HANDLE create_unshared_file(output_file& output)
{
    std::size_t split = name_start(output.target_path);
    path_string directory = output.target_path.substr(0, split);
    path_string target_name = output.target_path.substr(split);
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        output.temporary_path =
            directory + temporary_name(target_name, GetCurrentProcessId(), MAX_NAME_LENGTH);
        HANDLE handle = CreateFileW(output.temporary_path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

bool exists(const path_string& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
           GetLastError() != ERROR_FILE_NOT_FOUND;
}

// False when another program holds path open without letting it be deleted, which also keeps
// it from being replaced. Asked before replacing, since Wine's ReplaceFileW leaves a file of its
// own behind in the folder when it fails for that reason.
bool deletable(const path_string& path)
{
    HANDLE handle =
        CreateFileW(path.c_str(), DELETE, SHARE_WITH_EVERYONE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

enum class replacement { done, failed, target_lost };

// Puts the temporary file in the target's place. Without flags, ReplaceFileW fails rather than
// drop access rights that it cannot carry over.
replacement put_in_place(const path_string& temporary, const path_string& target)
{
    if (!exists(target)) {
        return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0
                   ? replacement::done
                   : replacement::failed;
    }
    if (!deletable(target))
        return replacement::failed;
    if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr) != 0)
        return replacement::done;
    if (GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        return replacement::failed;
    // In this one failure the old file is gone already and the new one still has its own name;
    // moving it finishes the replacement rather than leave no output at all.
    return MoveFileExW(temporary.c_str(), target.c_str(), 0) != 0 ? replacement::done
                                                                  : replacement::target_lost;
}

void close_target(output_file& output)
{
    if (output.target != nullptr)
        CloseHandle(output.target);
    output.target = nullptr;
}

}  // namespace

void prepare_output_signals()
{
    SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
}

target_state find_target(const path_char* path, output_file& output, bool files_only)
{
    output.target_path = long_path(path);
    output.temporary_path.clear();
    output.target = nullptr;
    // Only opening a pipe tells it from a file, and a pipe may accept only one connection.
    if (files_only)
        return target_state::unusable;
    // Opening the target for writing, without changing it, tells at once whether it exists,
    // whether it may be written (a directory may not), and what kind of file it is; the handle
    // also reads the metadata that the temporary file takes over.
    HANDLE existing = CreateFileW(output.target_path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  SHARE_WITH_EVERYONE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? target_state::missing
                                                      : target_state::unusable;
    if (GetFileType(existing) != FILE_TYPE_DISK) {
        // A device such as NUL or a pipe cannot be replaced; it gets the content through the
        // handle already open, since a pipe may accept only one connection.
        output.kind = output_kind::direct;
        output.stream = text_stream_over(existing);
        return output.stream != nullptr ? target_state::open : target_state::unusable;
    }
    output.target = existing;
    return target_state::existing;
}

bool create_temporary(output_file& output, bool replaces_existing)
{
    // A new file gets the access rights that its folder gives new files, the replacement too,
    // until ReplaceFileW gives it those of the file it replaces.
    AcquireSRWLockExclusive(&removal_lock);
    HANDLE handle = create_unshared_file(output);
    if (handle != INVALID_HANDLE_VALUE)
        pending_removal = &output.temporary_path;
    ReleaseSRWLockExclusive(&removal_lock);
    if (handle == INVALID_HANDLE_VALUE) {
        output.temporary_path.clear();
        return false;
    }
    output.kind = output_kind::temporary;
    bool kept = !replaces_existing || copy_file_metadata(output.target, handle);
    // The target is not written in place on Windows, so it need not stay open, and the
    // replacement goes more smoothly without this process holding it.
    close_target(output);
    if (kept)
        output.stream = text_stream_over(handle);
    else
        CloseHandle(handle);
    if (output.stream != nullptr)
        return true;
    remove_temporary(output);
    return false;
}

bool replace_target(output_file& output)
{
    AcquireSRWLockExclusive(&removal_lock);
    replacement result = put_in_place(output.temporary_path, output.target_path);
    // Where the old file is lost, the temporary file holds the only copy of the new content:
    // it is kept rather than removed with the failed run.
    if (result != replacement::failed) {
        pending_removal = nullptr;
        output.temporary_path.clear();
    }
    held_since_replacement = result == replacement::done;
    if (!held_since_replacement)
        ReleaseSRWLockExclusive(&removal_lock);
    return result == replacement::done;
}

void remove_temporary(output_file& output)
{
    AcquireSRWLockExclusive(&removal_lock);
    if (!output.temporary_path.empty())
        DeleteFileW(output.temporary_path.c_str());
    pending_removal = nullptr;
    output.temporary_path.clear();
    ReleaseSRWLockExclusive(&removal_lock);
}

// A file that cannot be replaced on Windows is nearly always held open by another program,
// which would see it change under it; it is left as it was.
bool open_in_place(output_file&)
{
    return false;
}

bool end_in_place(output_file&)
{
    return false;
}

void release_target(output_file& output)
{
    close_target(output);
}

void release_output_signals()
{
    if (held_since_replacement) {
        held_since_replacement = false;
        ReleaseSRWLockExclusive(&removal_lock);
    }
}
