// SPDX-License-Identifier: MIT
// Absolute \\?\ paths, which the wide-character file calls of Windows take at any length.
#include "platform/long_path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr wchar_t LONG_UNC_PATH_PREFIX[] = L"\\\\?\\UNC\\";
constexpr wchar_t DEVICE_PATH_PREFIX[] = L"\\\\.\\";
constexpr wchar_t UNC_PATH_PREFIX[] = L"\\\\";

bool starts_with(const path_string& text, const wchar_t* prefix)
{
    return text.compare(0, path_string(prefix).size(), prefix) == 0;
}

}  // namespace

path_string long_path(const path_char* path)
{
    // Normalised here rather than by the system, which leaves \\?\ paths as they are: relative
    // to the current folder, with "." and ".." resolved and forward slashes turned backwards.
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0)
        return path;
    path_string full(size, L'\0');
    DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    if (starts_with(full, LONG_PATH_PREFIX) || starts_with(full, DEVICE_PATH_PREFIX))
        return full;
    if (starts_with(full, UNC_PATH_PREFIX))
        return LONG_UNC_PATH_PREFIX + full.substr(path_string(UNC_PATH_PREFIX).size());
    return LONG_PATH_PREFIX + full;
}
