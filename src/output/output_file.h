// SPDX-License-Identifier: MIT
// An output file that is either wholly replaced or left as it was.
//
// The new content goes to a temporary file beside the target, which takes the target's place
// only once it has been written and closed without error. A target that cannot be replaced is
// written directly: a device or a FIFO, an open descriptor of the process named by a path such
// as /dev/stdout, and on POSIX systems an existing file that may be written but that no
// temporary file can replace (then "in place").
#pragma once

#include <cstdio>

#include "output/open_output.h"
#include "platform/path_char.h"
enum class output_end {
    done,        // the new content is in place
    failed,      // the target is as it was, unless the failed write was in place
    write_again  // no temporary file could replace the target: write it again in place
};

// Makes failed writes come back as errors rather than end the process (SIGPIPE and SIGXFSZ are
// ignored), and an interruption (every other signal that would end the process and may be
// caught; Ctrl-C, Ctrl-Break or closing the console on Windows) remove the temporary file before
// it ends the process. A signal that the process was started ignoring stays ignored. Called
// once, before any output is opened.
void prepare_output_signals();

// Opens output.stream for the new content of path. Returns false, having created nothing, when
// path is a directory, lies in a missing directory, is a new file in a directory that may not
// be written, or is an existing file or descriptor that cannot be opened for writing.
bool open_output_file(const path_char* path, output_file& output);

// Opens output.stream on a temporary file that is to replace the regular file that path names,
// or to become it where it is missing, as open_output_file does for such a path. Opens and
// creates nothing, and returns false, where path names anything else or where no temporary
// file can be made, so that a caller may write the content there before it is complete and
// still leave everything as it was. Returns false on Windows, where telling a pipe from a file
// takes opening it, which may use up the pipe's one connection.
bool open_replacement_file(const path_char* path, output_file& output);

// Ends the content written to output.stream, where written says whether every write succeeded.
// After write_again, output.stream is open on the target itself, from its start, for the same
// content to be written once more and ended by another call.
output_end finish_output_file(output_file& output, bool written);
