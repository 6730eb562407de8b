// SPDX-License-Identifier: MIT
// Metadata of a replaced file on Windows: its file attributes and creation time, given to the
// temporary before it is written, so that they hold whether or not the system's ReplaceFileW
// carries them over itself (Wine's does not). The access rights are ReplaceFileW's to keep.
#include "platform/file_metadata.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Read-only is left out: the temporary must stay writable until it is complete, and a read-only
// output is never replaced (Windows does not open it for writing, nor ReplaceFileW replace it).
// The attributes not named here describe the file itself (directory, compressed, sparse...) and
// cannot be set this way.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool copy_file_metadata(native_file original, native_file replacement)
{
    // Neither of these limits access, so a failure to keep them is no reason to fail the run.
    FILE_BASIC_INFO kept{};
    if (GetFileInformationByHandleEx(original, FileBasicInfo, &kept, sizeof kept) == 0)
        return true;
    FILE_BASIC_INFO given{};
    given.CreationTime = kept.CreationTime;
    given.FileAttributes = kept.FileAttributes & KEPT_ATTRIBUTES;
    if (given.FileAttributes == 0)
        given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(replacement, FileBasicInfo, &given, sizeof given);
    return true;
}
