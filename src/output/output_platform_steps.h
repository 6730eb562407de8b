// SPDX-License-Identifier: MIT
// The calls that each platform's output files (output_find_target_posix.cpp or
// output_find_target_windows.cpp, and output_temporary_*) give to the steps that all platforms
// share in output_file.cpp, and the one helper that output_file.cpp gives back to them.
#pragma once

#include <cstddef>

#include "output/open_output.h"
#include "platform/path_char.h"

enum class target_state {
    unusable,  // no output can be written there
    missing,   // a new file can be created there
    existing,  // an existing regular file, which may be written
    open,      // a device, FIFO or descriptor: output.stream already writes to it
};

// Finds the file that path names and sets up output's platform fields for it. With
// files_only, a target other than a regular file is unusable, and is not opened.
target_state find_target(const path_char* path, output_file& output, bool files_only);

// Creates the temporary file beside the target, accessible to nobody else from the start, with
// the access rights and the other metadata of the existing target (or those of a new file)
// given before anything is written, and opens output.stream on it. An interruption removes it
// from then on. False when no temporary file could be made, nothing left behind then; where one
// was made but could not be given that metadata, or no stream over it, output.stream stays null
// and the caller removes it (remove_temporary), as every path that gives up on it must.
bool create_temporary(output_file& output, bool replaces_existing);

// Puts the temporary file in the target's place (on Windows keeping the access rights of the
// target); false when that failed, the temporary then kept and the target as it was. The one
// exception is a Windows replacement that lost the old file and could not move the new one
// there either: the temporary file then stays, as the only copy of the new content.
bool replace_target(output_file& output);
void remove_temporary(output_file& output);

// Opens output.stream on the existing target itself at its start; false where that is not done.
bool open_in_place(output_file& output);
// Cuts the target written in place to what has been written; false when that failed.
bool end_in_place(output_file& output);

// Releases what find_target and the steps after it kept open.
void release_target(output_file& output);

// A hidden name for a temporary file beside the target named target_name, unique to the
// process and to each call, no longer than name_limit characters: the part taken from the
// target's name is shortened as far as needed, never splitting a character.
path_string temporary_name(const path_string& target_name, unsigned long process_id,
                           std::size_t name_limit);
