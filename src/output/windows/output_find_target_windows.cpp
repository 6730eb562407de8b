// SPDX-License-Identifier: MIT
// Finding the output on Windows: an existing file, a device or pipe that gets the content
// directly, or a name that is still free. Paths go to the system in their long form; symbolic
// links are left to the system.
#include "output/open_output.h"

#include "output/output_platform_steps.h"
#include "output/windows/output_file_windows.h"
#include "platform/long_path.h"

target_state find_target(const path_char* path, output_file& output, bool files_only)
{
    output.place.target_path = long_path(path);
    output.place.temporary_path.clear();
    output.place.target = nullptr;
    // Only opening a pipe tells it from a file, and a pipe may accept only one connection.
    if (files_only)
        return target_state::unusable;
    // Opening the target for writing, without changing it, tells at once whether it exists,
    // whether it may be written (a directory may not), and what kind of file it is; the handle
    // also reads the metadata that the temporary file takes over.
    HANDLE existing =
        CreateFileW(output.place.target_path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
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
    output.place.target = existing;
    return target_state::existing;
}
