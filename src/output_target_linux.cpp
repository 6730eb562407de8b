// SPDX-License-Identifier: MIT
// The system beneath the output's links on Linux: directories opened with O_PATH, which needs no
// right to read them, and the process's descriptors as the links of /proc/self/fd, which the
// kernel resolves to the open files themselves.
#include "output_target.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace {

// The directories in which the kernel shows the process's own descriptors, each as a link.
constexpr const char* OWN_DESCRIPTOR_DIRECTORIES[] = {"/proc/self/fd", "/proc/thread-self/fd"};

// Whether directory is part of /proc, whose links the kernel resolves to open files itself.
bool in_proc(int directory)
{
    struct statfs file_system;
    return fstatfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

bool shows_own_descriptors(int directory)
{
    struct stat here;
    if (fstat(directory, &here) != 0)
        return false;
    for (const char* own_directory : OWN_DESCRIPTOR_DIRECTORIES) {
        struct stat status;
        if (stat(own_directory, &status) == 0 && status.st_dev == here.st_dev &&
            status.st_ino == here.st_ino)
            return true;
    }
    return false;
}

}  // namespace

int open_directory(int base, const std::string& path)
{
    return openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

name_kind look_up(int directory, const std::string& name, struct stat& entry)
{
    if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode))
        return name_kind::file;
    if (!in_proc(directory))
        return name_kind::link;
    // The text of such a link only describes the file ("pipe:[1234]", "log (deleted)"), so no
    // other link of /proc is followed.
    return shows_own_descriptors(directory) ? name_kind::descriptor_entry : name_kind::refused;
}
