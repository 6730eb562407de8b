// SPDX-License-Identifier: MIT
// Paths of any length that Windows accepts, for its wide-character file calls.
#pragma once

#include "platform/path_char.h"

// The absolute form of path with the \\?\ prefix, under which the system takes paths longer
// than the old limit of MAX_PATH (260) characters: "C:\a\b" becomes "\\?\C:\a\b" and
// "\\server\share\a" becomes "\\?\UNC\server\share\a". Device paths ("NUL" is "\\.\NUL") and
// paths that carry a prefix already are left in the form that the system resolves them to; a
// path that cannot be made absolute, such as "", is returned as it is, so that the file calls
// fail on it as before.
path_string long_path(const path_char* path);
