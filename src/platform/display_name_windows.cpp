// SPDX-License-Identifier: MIT
// File names on Windows are UTF-16, shown in UTF-8.
#include "platform/display_name.h"

#include <windows.h>

std::string display_name(const path_char* path)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return "?";
    std::string name(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, name.data(), size, nullptr, nullptr) != size)
        return "?";
    name.resize(static_cast<std::size_t>(size) - 1);
    return name;
}
