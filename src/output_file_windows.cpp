// Safe replacement of the output file on Windows.
#include "output_file.h"

#include <random>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "file_metadata.h"
#include "long_path.h"
#include "output_file_platform.h"

namespace {

constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr DWORD SHARE_WITH_EVERYONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr wchar_t PATH_SEPARATORS[] = L"\\/";
constexpr wchar_t DRIVE_SEPARATOR = L':';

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

// Creates a new file with a name of its own beside target; INVALID_HANDLE_VALUE when that is
// impossible.
HANDLE create_temporary_beside(const path_string& target, path_string& temporary_path)
{
    std::random_device entropy;
    std::size_t split = name_start(target);
    path_string stem = target.substr(0, split) + L"." + target.substr(split) + L".tmp-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        temporary_path = stem + std::to_wstring(entropy());
        HANDLE handle = CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// Opens a temporary file beside the target; original is the target open for reading its
// metadata, or INVALID_HANDLE_VALUE when there is no target yet.
bool open_temporary(output_file& output, HANDLE original)
{
    HANDLE handle = create_temporary_beside(output.target_path, output.temporary_path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (original == INVALID_HANDLE_VALUE || copy_file_metadata(original, handle)) {
        output.stream = text_stream_over(handle);
        if (output.stream != nullptr)
            return true;
    } else {
        CloseHandle(handle);
    }
    remove_file(output.temporary_path);
    return false;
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

}  // namespace

bool replace_file(const path_string& from, const path_string& to)
{
    if (!exists(to))
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // ReplaceFileW keeps the old file's access rights, attributes and creation time. Without
    // flags it fails rather than drop access rights that it cannot carry over.
    if (!deletable(to))
        return false;
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr) != 0)
        return true;
    // In this one failure the old file is gone already and the new one still has its own name;
    // moving it finishes the replacement rather than leave no output at all.
    return GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
           MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

void remove_file(const path_string& path)
{
    DeleteFileW(path.c_str());
}

bool open_output_file(const path_char* path, output_file& output)
{
    output.stream = nullptr;
    output.target_path = long_path(path);
    output.temporary_path.clear();
    // Opening the target for writing, without changing it, tells at once whether it exists,
    // whether it may be written (a directory may not), and what kind of file it is; the handle
    // also reads the metadata that the replacement takes over.
    HANDLE existing = CreateFileW(output.target_path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                  SHARE_WITH_EVERYONE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND &&
               open_temporary(output, INVALID_HANDLE_VALUE);
    if (GetFileType(existing) != FILE_TYPE_DISK) {
        // A device such as NUL or a pipe cannot be replaced; it gets the content through the
        // handle already open, since a pipe may accept only one connection.
        output.stream = text_stream_over(existing);
        return output.stream != nullptr;
    }
    bool opened = open_temporary(output, existing);
    CloseHandle(existing);
    return opened;
}
