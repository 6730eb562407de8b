// SPDX-License-Identifier: MIT
// Opening the file to convert on Windows.
#include "platform/input_file.h"

#include "platform/long_path.h"

std::FILE* open_input_file(const path_char* path)
{
    // Windows refuses to open a directory as a file, so no further check is needed here.
    return _wfopen(long_path(path).c_str(), L"rb");
}
