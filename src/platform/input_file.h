// SPDX-License-Identifier: MIT
// Opening the file to convert.
#pragma once

#include <cstdio>

#include "platform/path_char.h"

// Opens path for reading in binary mode (the loader does its own line-end handling). Returns
// nullptr when it cannot be opened or names a directory.
std::FILE* open_input_file(const path_char* path);
