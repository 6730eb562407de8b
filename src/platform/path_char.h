// SPDX-License-Identifier: MIT
// The character type of file names as the system's own calls take them: wide (UTF-16) on
// Windows, where narrow names could only hold the characters of one code page, bytes elsewhere.
#pragma once

#include <string>

#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

using path_string = std::basic_string<path_char>;
