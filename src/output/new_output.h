// SPDX-License-Identifier: MIT
// Giving a new output's temporary file its disk blocks before its data, which spares the file
// system the work of finding them page by page as the data comes; and the rename that keeps what
// a crash leaves of such a file. POSIX systems' output files use these.
#pragma once

#include <cstdint>
#include <cstdio>

// A stream for reading and writing over descriptor, the temporary file of a new output, which
// belongs to the stream from then on (or is closed when no stream can be made). Where the system
// can give a file blocks without writing them (Linux's fallocate), each write first asks for
// the blocks that it is about to fill and no more, so that the file never holds blocks beyond
// its data and never reads as zeros where data should be; a refusal leaves the write to decide.
std::FILE* new_output_stream_over(int descriptor);

// How the rename of a new output's temporary file went.
enum class new_output_rename {
    done,
    failed,
    // Not done, the temporary file still in place: a file has taken the target's name since, or
    // the system cannot tell (a file system or kernel without the rename that does not replace, a
    // sandbox that refuses it). The temporary file's data goes to disk first (sync_new_output),
    // and a plain rename follows.
    data_first,
};

// Renames the temporary file from, written through new_output_stream_over, to the name to, both
// in directory, where no file had that name when the output was found, unless a file has taken
// the name since: that one is replaced only once the temporary file's data is on disk, since
// blocks given up front take a file out of what some file systems (ext4) do for a file renamed
// over another, which is to write its data out first.
new_output_rename rename_new_output(int directory, const char* from, const char* to);

// Writes to disk the data of the temporary file name in directory, which is the file of the
// given device and inode, for the plain rename after data_first. Whatever else has taken that
// name meanwhile (another file, a FIFO, a device) is never waited for, nor synced: false then, as
// when the sync failed.
bool sync_new_output(int directory, const char* name, std::uintmax_t device, std::uintmax_t inode);
