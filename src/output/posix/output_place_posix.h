// SPDX-License-Identifier: MIT
// Where an output goes on POSIX systems: the target and the temporary file beside it, as the
// output's platform files find, open and name them; the shared steps never look inside.
#pragma once

#include <cstdint>
#include <string>

struct output_place {
    int directory;               // the target's directory, which holds the temporary file too
    std::string target_name;     // the target's name in directory, links followed
    std::string temporary_name;  // the temporary file's name in directory; empty when none
    bool new_output;             // no file had the target's name when it was found
    int target;                  // the existing target open for writing, or -1
    // The existing target's identity where it was closed for want of descriptors, so that
    // writing in place opens that same file again.
    bool target_closed;
    std::uintmax_t target_device;
    std::uintmax_t target_inode;
    // A new output's temporary file, as it was created, so that nothing else under its name is
    // taken for it.
    std::uintmax_t temporary_device;
    std::uintmax_t temporary_inode;
};
