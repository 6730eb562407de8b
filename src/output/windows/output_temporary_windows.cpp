// SPDX-License-Identifier: MIT
// The temporary file on Windows: created beside the target where no other program may open it,
// given the target's metadata, and put in the target's place with ReplaceFileW, which keeps the
// old file's access rights, or moved there with MoveFileExW when there is no target yet. Nothing
// is written in place.
#include "output/open_output.h"

#include "output/interruptions.h"
#include "output/output_platform_steps.h"
#include "output/windows/output_file_windows.h"
#include "platform/file_metadata.h"

namespace {

constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr std::size_t MAX_NAME_LENGTH = 255;  // characters in one name, on NTFS, FAT and ReFS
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

// Creates a new file with a name of its own beside the target, which no other program may open
// while it is written but which the console handler may remove; INVALID_HANDLE_VALUE when that
// is impossible.
HANDLE create_unshared_file(output_file& output)
{
    std::size_t split = name_start(output.place.target_path);
    path_string directory = output.place.target_path.substr(0, split);
    path_string target_name = output.place.target_path.substr(split);
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        output.place.temporary_path =
            directory + temporary_name(target_name, GetCurrentProcessId(), MAX_NAME_LENGTH);
        HANDLE handle =
            CreateFileW(output.place.temporary_path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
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
    if (output.place.target != nullptr)
        CloseHandle(output.place.target);
    output.place.target = nullptr;
}

}  // namespace

bool create_temporary(output_file& output, bool replaces_existing)
{
    // A new file gets the access rights that its folder gives new files, the replacement too,
    // until ReplaceFileW gives it those of the file it replaces.
    held_interruptions held = hold_interruptions();
    HANDLE handle = create_unshared_file(output);
    if (handle != INVALID_HANDLE_VALUE)
        remove_on_interruption(output);
    release_interruptions(held);
    if (handle == INVALID_HANDLE_VALUE) {
        output.place.temporary_path.clear();
        return false;
    }
    output.kind = output_kind::temporary;
    bool kept = !replaces_existing || copy_file_metadata(output.place.target, handle);
    // The target is not written in place on Windows, so it need not stay open, and the
    // replacement goes more smoothly without this process holding it.
    close_target(output);
    if (kept)
        output.stream = text_stream_over(handle);
    else
        CloseHandle(handle);
    return true;
}

bool replace_target(output_file& output)
{
    held_interruptions held = hold_interruptions();
    replacement result = put_in_place(output.place.temporary_path, output.place.target_path);
    // Where the old file is lost, the temporary file holds the only copy of the new content:
    // it is kept rather than removed with the failed run.
    if (result != replacement::failed) {
        forget_removal();
        output.place.temporary_path.clear();
    }
    if (result == replacement::done)
        hold_until_message(held);
    else
        release_interruptions(held);
    return result == replacement::done;
}

void remove_temporary(output_file& output)
{
    held_interruptions held = hold_interruptions();
    if (!output.place.temporary_path.empty())
        DeleteFileW(output.place.temporary_path.c_str());
    forget_removal();
    output.place.temporary_path.clear();
    release_interruptions(held);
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
