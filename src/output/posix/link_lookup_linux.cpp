// SPDX-License-Identifier: MIT
// The system beneath the output's links on Linux: directories opened with O_PATH, which needs no
// right to read them, the process's descriptors as the links of /proc/self/fd, which the kernel
// resolves to the open files themselves, and the kernel's own file systems told by their type.
#include "output/link_lookup.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The directories in which the kernel shows the process's own descriptors, each as a link.
constexpr const char* OWN_DESCRIPTOR_DIRECTORIES[] = {"/proc/self/fd", "/proc/thread-self/fd"};

// The types, as statfs gives them, of the file systems through which the kernel shows its state
// and takes its settings: those of /proc and /sys and of the file systems mounted below them,
// which some systems mount elsewhere too (Android mounts cgroups, debugfs and configfs at its
// root). Each number is the kernel's own, from linux/magic.h where that has it (older headers
// lack the newer ones) and from the kernel's sources for the rest.
constexpr std::uint32_t KERNEL_FILE_SYSTEMS[] = {
    0x9fa0,      // proc (PROC_SUPER_MAGIC)
    0x62656572,  // sysfs (SYSFS_MAGIC)
    0x27e0eb,    // cgroup (CGROUP_SUPER_MAGIC)
    0x63677270,  // cgroup2 (CGROUP2_SUPER_MAGIC)
    0x64626720,  // debugfs (DEBUGFS_MAGIC)
    0x74726163,  // tracefs (TRACEFS_MAGIC)
    0x73636673,  // securityfs (SECURITYFS_MAGIC)
    0xf97cff8c,  // selinuxfs (SELINUX_MAGIC)
    0x43415d53,  // smackfs (SMACK_MAGIC)
    0x6165676c,  // pstore (PSTOREFS_MAGIC)
    0xcafe4a11,  // bpf (BPF_FS_MAGIC)
    0xde5e81e4,  // efivarfs (EFIVARFS_MAGIC)
    0x42494e4d,  // binfmt_misc (BINFMTFS_MAGIC)
    0x62656570,  // configfs (CONFIGFS_MAGIC, fs/configfs/mount.c)
    0x65735543,  // fusectl (FUSE_CTL_SUPER_MAGIC, fs/fuse/control.c)
    0x6e667364,  // nfsd (NFSD_SUPER_MAGIC, fs/nfsd/nfsctl.c)
    0x67596969,  // rpc_pipefs (RPCAUTH_GSSMAGIC, net/sunrpc/rpc_pipe.c)
};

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

bool on_kernel_file_system(int descriptor)
{
    struct statfs file_system;
    if (fstatfs(descriptor, &file_system) != 0)
        return false;
    // The type is a 32-bit number, which some systems keep in a signed field.
    const auto type = static_cast<std::uint32_t>(file_system.f_type);
    for (std::uint32_t kernel_type : KERNEL_FILE_SYSTEMS) {
        if (type == kernel_type)
            return true;
    }
    return false;
}
