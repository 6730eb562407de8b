// An output file that is either wholly replaced or left as it was.
//
// The new content goes to a temporary file beside the target, which takes the target's place
// only once it has been written and closed without error. A target that exists but is not a
// regular file (a device, a FIFO) is written directly, since it cannot be replaced.
#pragma once

#include <cstdio>
#include <string>

#include "path_char.h"

struct output_file {
    std::FILE* stream;           // where the new content is written
    path_string target_path;     // the file that gets the content (on POSIX, links followed)
    path_string temporary_path;  // empty when writing to the target directly
};

// Opens a stream for the new content of path. Returns false, having created nothing, when path
// is a directory, lies in a missing or unwritable directory, or is an existing file that
// cannot be opened for writing.
bool open_output_file(const path_char* path, output_file& output);

// Flushes and closes the stream and puts the new content in place. Returns false when any of
// that failed; the temporary file is then removed and the target is as it was.
bool commit_output_file(output_file& output);

// Closes the stream and removes the temporary file, leaving the target as it was.
void discard_output_file(output_file& output);
