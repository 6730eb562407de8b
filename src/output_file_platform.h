// The two calls that each platform's output_file_*.cpp gives to the steps that all platforms
// share in output_file.cpp.
#pragma once

#include "path_char.h"

// Puts the file at from in the place of to, replacing what is there and, on Windows, keeping
// the metadata of what is there. False when that failed; the file at to is then as it was (held
// open by another program, in a folder that does not let it be renamed), so the new content
// could still be written into it in place. The one exception is a Windows replacement that
// failed after removing the old file, where even moving the new one there failed.
bool replace_file(const path_string& from, const path_string& to);
void remove_file(const path_string& path);
