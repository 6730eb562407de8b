// The two calls that each platform's output_file_*.cpp gives to the steps that all platforms
// share in output_file.cpp.
#pragma once

#include "path_char.h"

// Puts the file at from in the place of to, replacing what is there; false when that failed.
bool replace_file(const path_string& from, const path_string& to);
void remove_file(const path_string& path);
