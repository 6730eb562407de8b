// SPDX-License-Identifier: MIT
// Opening the file to convert on POSIX systems.
#include "platform/input_file.h"

#include <sys/stat.h>

std::FILE* open_input_file(const path_char* path)
{
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr)
        return nullptr;
    // A directory opens here but not on Windows; refuse it the same way everywhere rather than
    // let the first read fail.
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        (void)std::fclose(stream);  // nothing was read, so nothing can be lost
        return nullptr;
    }
    // The loader reads in large chunks of its own; a second buffer would only add a copy, so a
    // failure here costs that copy and nothing else.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}
