// SPDX-License-Identifier: MIT
// File names on POSIX systems are bytes, shown as they are.
#include "platform/display_name.h"

std::string display_name(const path_char* path)
{
    return path;
}
