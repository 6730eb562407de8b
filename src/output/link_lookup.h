// SPDX-License-Identifier: MIT
// What following the output's links needs from the system beneath it: a directory opened to look
// names up in, the names by which the system shows the process its own open descriptors, and the
// file systems through which the kernel shows its state and takes its settings.
// link_lookup_linux.cpp gives it through /proc, link_lookup_posix.cpp with the calls of
// POSIX.1-2008 alone; CMake builds one of the two.
#pragma once

#include <string>

#include <sys/stat.h>

// The directory at path (relative to the directory open on base, or AT_FDCWD) opened for looking
// names up, and for creating, renaming and removing files, in it; -1 when it cannot be opened.
int open_directory(int base, const std::string& path);

// The regular file name in directory opened for writing, without truncating it, so that the
// open never waits, as for a FIFO's reader; anything else there is refused. On Linux nothing
// else is even opened; with the calls of POSIX.1-2008 alone, a FIFO or device that takes the
// name between a look at it and the open is opened, without waiting, before it is refused.
// -1 when it is not a regular file or cannot be opened, errno then ENOENT only where nothing has
// that name. Unless keep_directory, directory is closed on the way (and set to -1),
// and the open needs only the one descriptor free that the file takes; keeping the directory, it
// may need a second one for a moment (on Linux, where the name is first opened as a path alone).
int open_regular_file(int& directory, const std::string& name, bool keep_directory);

enum class name_kind {
    file,              // anything but a symbolic link, or nothing yet
    link,              // a symbolic link, whose text names the next step
    descriptor_entry,  // in the directory that shows the process's own descriptors, each by number
    refused,           // a link that the system makes up, whose text names no file
};

// What name in directory stands for; for a link, entry is the link's own status.
name_kind look_up(int directory, const std::string& name, struct stat& entry);

// Whether the file open on descriptor (a directory, or the target) lies on one of the file systems
// through which the kernel shows its state and takes its settings (proc, sysfs, cgroups, debugfs
// and the like), wherever it is mounted; false where the system does not tell file systems by
// their type. Below /proc and /sys, their place tells them on every system (see
// output_find_target_posix.cpp).
bool on_kernel_file_system(int descriptor);
