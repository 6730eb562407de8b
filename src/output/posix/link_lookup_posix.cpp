// SPDX-License-Identifier: MIT
// The system beneath the output's links with the calls of POSIX.1-2008 alone, as on macOS and
// the BSDs: directories opened only to search them where the system can (O_SEARCH), and the
// process's descriptors as the entries of /dev/fd, told by that directory's identity rather than
// by what kind of file an entry is: a device file system on macOS and the BSDs, links into /proc
// on Linux (/dev/stdout and /dev/stderr link into it on all of them). POSIX has no call that tells
// a file system's type: the kernel's own are told by their place alone
// (output_find_target_posix.cpp).
#include "output/link_lookup.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Where the system shows the process's own descriptors, each under its number.
constexpr char DESCRIPTOR_DIRECTORY[] = "/dev/fd";

#ifdef O_SEARCH
constexpr int DIRECTORY_ACCESS = O_SEARCH;
#else
// Without O_SEARCH, a directory is opened for reading, which needs the right to read it.
constexpr int DIRECTORY_ACCESS = O_RDONLY;
#endif

bool shows_own_descriptors(int directory)
{
    struct stat here;
    struct stat descriptors;
    return fstat(directory, &here) == 0 && stat(DESCRIPTOR_DIRECTORY, &descriptors) == 0 &&
           here.st_dev == descriptors.st_dev && here.st_ino == descriptors.st_ino;
}

// Whether the file open on descriptor is a regular file, its writes then made to wait again as
// usual (O_NONBLOCK cleared), so that it is written as any other regular file.
bool regular_and_blocking(int descriptor)
{
    struct stat status;
    int flags;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
           (flags = fcntl(descriptor, F_GETFL)) >= 0 &&
           fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int open_directory(int base, const std::string& path)
{
    return openat(base, path.c_str(), DIRECTORY_ACCESS | O_DIRECTORY | O_CLOEXEC);
}

int open_regular_file(int& directory, const std::string& name, bool keep_directory)
{
    // POSIX.1-2008 has no open that leaves a device's driver out. What the name stands for is
    // asked first, so that only a file swapped in after that can be opened at all; and the open
    // does not wait (O_NONBLOCK): a FIFO without a reader fails it (ENXIO), one with a reader
    // is opened and, like a device, refused below, unwritten.
    struct stat status;
    int file = -1;
    int error = ENXIO;  // as for anything but a regular file
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
    } else if (S_ISREG(status.st_mode)) {
        file = openat(directory, name.c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0)
            error = errno;
    }
    if (!keep_directory) {
        close(directory);
        directory = -1;
    }
    if (file >= 0 && !regular_and_blocking(file)) {
        close(file);
        file = -1;
    }
    if (file < 0)
        errno = error;
    return file;
}

name_kind look_up(int directory, const std::string& name, struct stat& entry)
{
    // Asked first, since an entry there may show the open file itself rather than a link to it.
    if (shows_own_descriptors(directory))
        return name_kind::descriptor_entry;
    if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode))
        return name_kind::file;
    return name_kind::link;
}

bool on_kernel_file_system(int /*descriptor*/)
{
    return false;
}
