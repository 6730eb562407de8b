// SPDX-License-Identifier: MIT
// The system beneath the output's links on Linux: directories opened with O_PATH, which needs no
// right to read them, and the process's descriptors as the links of /proc/self/fd, which the
// kernel resolves to the open files themselves.
#include "output_target.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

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

int open_regular_file(int& directory, const std::string& name, bool keep_directory)
{
    // Where the kernel shows each of the process's descriptors as a link to its open file.
    static constexpr char DESCRIPTOR_ENTRIES[] = "/proc/self/fd/";
    // Opened as a path alone, which neither waits for a FIFO's reader nor calls a device's
    // driver, the file is told by what it is; only a regular file is then opened for writing,
    // through its entry in /proc, which the kernel resolves to that same file, whatever has
    // taken its name since.
    int path_only = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (!keep_directory) {
        close(directory);
        directory = -1;
    }
    if (path_only < 0) {
        errno = error;
        return -1;
    }
    error = ENXIO;  // as for anything but a regular file
    int file = -1;
    struct stat status;
    if (fstat(path_only, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::string entry = DESCRIPTOR_ENTRIES + std::to_string(path_only);
        file = open(entry.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        // Without /proc the entry is missing, though the file is not.
        if (file < 0 && errno != ENOENT)
            error = errno;
    }
    close(path_only);
    if (file < 0)
        errno = error;
    return file;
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
