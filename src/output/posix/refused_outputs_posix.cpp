// SPDX-License-Identifier: MIT
// The outputs that are never written on POSIX systems: the files of the kernel's own file
// systems, which take what is written to them as settings or lose it, and files planted in
// shared directories by another user.
#include "output/posix/refused_outputs_posix.h"

#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/link_lookup.h"
#include "output/posix/output_file_posix.h"

namespace {

constexpr mode_t STICKY_AND_WORLD_WRITABLE = S_ISVTX | S_IWOTH;

// The directories on which the kernel's own file systems are mounted, whose files (settings of
// the kernel among them) take what is written to them as input, keep only part of it, or lose it:
// no replacement can take their place, so they would be written in place.
constexpr const char* KERNEL_DIRECTORIES[] = {"/proc", "/sys"};
constexpr std::size_t KERNEL_DIRECTORY_COUNT =
    sizeof KERNEL_DIRECTORIES / sizeof *KERNEL_DIRECTORIES;

// The kernel's rule against files planted in shared directories (fs.protected_regular and
// fs.protected_fifos, at their first level), kept on every system and for root too, whom the
// kernel holds to it as well: in a sticky, world-writable directory, a regular file or FIFO is
// written only when it belongs to the directory's owner or to the process's own user. Another
// user's file there is not the process's to write, and root's replacement of it, which the
// sticky rule lets through, would hand the new content to that user.
bool kernel_would_write(const struct stat& directory, const struct stat& file)
{
    return (directory.st_mode & STICKY_AND_WORLD_WRITABLE) != STICKY_AND_WORLD_WRITABLE ||
           !(S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)) || file.st_uid == directory.st_uid ||
           file.st_uid == geteuid();
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The roots of the kernel's directories that something is mounted on: a directory of that name
// that is only part of the root file system (in a chroot without them, say) holds nothing of the
// kernel's.
struct kernel_mounts {
    struct stat roots[KERNEL_DIRECTORY_COUNT];
    std::size_t count;
};

kernel_mounts mounted_kernel_directories()
{
    kernel_mounts mounts{};
    struct stat root;
    if (stat("/", &root) != 0)
        return mounts;
    for (const char* directory : KERNEL_DIRECTORIES) {
        struct stat status;
        if (stat(directory, &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_dev != root.st_dev)
            mounts.roots[mounts.count++] = status;
    }
    return mounts;
}

// Whether file lies on the file system mounted on one of the kernel's directories, wherever it is
// reached from (a bind mount elsewhere, say), or is the root of one of them.
bool on_kernel_mount(const kernel_mounts& mounts, const struct stat& file)
{
    for (std::size_t root = 0; root < mounts.count; ++root) {
        if (file.st_dev == mounts.roots[root].st_dev || same_file(file, mounts.roots[root]))
            return true;
    }
    return false;
}

// Whether directory lies on the kernel's directories or on a file system mounted anywhere below
// them, as cgroups, debugfs, configfs or the NFS server's settings are, whatever their type: its
// parents are looked at up to the root, since ".." leads from the root of a file system to the
// directory that it is mounted on. Where a parent cannot be looked at, the walk ends there.
bool below_kernel_directories(const kernel_mounts& mounts, int directory)
{
    struct stat here;
    if (fstat(directory, &here) != 0)
        return false;
    std::string parent_path = "..";
    for (;;) {
        if (on_kernel_mount(mounts, here))
            return true;
        struct stat parent;
        // The root is its own parent.
        if (fstatat(directory, parent_path.c_str(), &parent, 0) != 0 || same_file(parent, here))
            return false;
        here = parent;
        parent_path += "/..";
    }
}

// Whether the output's directory lies on one of the kernel's own file systems: on /proc, on /sys
// or below them, or on one of them by its type where the system tells that.
bool in_kernel_directory(int directory)
{
    return on_kernel_file_system(directory) ||
           below_kernel_directories(mounted_kernel_directories(), directory);
}

// Whether file, of the output's directory and open on descriptor (-1 before it is opened), is
// one that is never written: a file of the kernel's own file systems, mounted where the output is
// (a file of /proc bind-mounted elsewhere, say), or one planted in a shared directory.
bool refused_file(int directory, const struct stat& file, int descriptor)
{
    struct stat holder;
    return fstat(directory, &holder) != 0 || !kernel_would_write(holder, file) ||
           on_kernel_mount(mounted_kernel_directories(), file) ||
           (descriptor >= 0 && on_kernel_file_system(descriptor));
}

}  // namespace

bool refused_output(int directory, const std::string& name)
{
    if (in_kernel_directory(directory))
        return true;
    struct stat entry;
    return fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           refused_file(directory, entry, -1);
}

bool refused_once_open(int directory, int descriptor)
{
    struct stat opened;
    return fstat(descriptor, &opened) != 0 || refused_file(directory, opened, descriptor);
}
