// SPDX-License-Identifier: MIT
// File names as a report shows them.
#pragma once

#include <string>

#include "platform/path_char.h"

// path in UTF-8 ("?" for a Windows name that cannot be converted).
std::string display_name(const path_char* path);
