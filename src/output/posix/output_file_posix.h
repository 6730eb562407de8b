// SPDX-License-Identifier: MIT
// What the output files of POSIX systems share.
#pragma once

#include <cstdio>

#include <unistd.h>

// An unbuffered stream for writing over descriptor (with mode "w"), or for reading it too ("r+"),
// which belongs to the stream afterwards, or is closed when no stream could be made. The writer
// hands over large chunks of its own; a second buffer would only add a copy.
inline std::FILE* stream_over(int descriptor, const char* mode)
{
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    // A stream left buffered writes the same content, only with one more copy.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}
