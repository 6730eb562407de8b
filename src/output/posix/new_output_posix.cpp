// SPDX-License-Identifier: MIT
// A new output's temporary file with the calls of POSIX.1-2008 alone, which has no way to give a
// file blocks without writing zeros: it gets them as its data comes, and is renamed as any other.
#include "output/new_output.h"

#include <stdio.h>

#include "output/posix/output_file_posix.h"

std::FILE* new_output_stream_over(int descriptor)
{
    return stream_over(descriptor, "r+");
}

new_output_rename rename_new_output(int directory, const char* from, const char* to)
{
    return renameat(directory, from, directory, to) == 0 ? new_output_rename::done
                                                         : new_output_rename::failed;
}

bool sync_new_output(int, const char*, std::uintmax_t, std::uintmax_t)
{
    // Never asked for: every rename here is done or failed.
    return false;
}
