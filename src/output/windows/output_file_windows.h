// SPDX-License-Identifier: MIT
// What the output files of Windows share.
#pragma once

#include <cstdio>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Wraps handle in a text stream for writing, which turns each line feed into CR LF. The handle
// belongs to the stream afterwards, or is closed when no stream could be made.
inline std::FILE* text_stream_over(HANDLE handle)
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

// Shares the target with every other program, so that opening it never stands in their way.
constexpr DWORD SHARE_WITH_EVERYONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
