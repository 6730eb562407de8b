// SPDX-License-Identifier: MIT
// Blocks given up front on Linux: a stream whose writes first call fallocate, and the rename that
// does not replace a file without its data on disk (renameat2).
#include "output/new_output.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "output/posix/output_file_posix.h"

namespace {

// The descriptor under the stream and where the next read or write starts, kept here so that
// a write costs no call to find its offset.
struct reserving_file {
    int descriptor;
    off_t position;
    off_t reserved_end;  // blocks have been asked for up to here
    bool reserving;      // false once the file system has refused
};

// Asks for the blocks of the size bytes that the next write puts at file.position, past those
// asked for before. FALLOC_FL_KEEP_SIZE leaves the file's size to the write, so that a file is
// never longer than its data, as a crash could otherwise leave it. The call zeroes nothing,
// unlike posix_fallocate where a file system cannot give blocks up front.
void reserve_blocks(reserving_file& file, std::size_t size)
{
    off_t end = file.position + static_cast<off_t>(size);
    if (!file.reserving || end <= file.reserved_end)
        return;
    off_t start = file.position > file.reserved_end ? file.position : file.reserved_end;
    if (fallocate(file.descriptor, FALLOC_FL_KEEP_SIZE, start, end - start) == 0)
        file.reserved_end = end;
    else
        file.reserving = false;
}

ssize_t read_reserving(void* cookie, char* buffer, std::size_t size)
{
    auto& file = *static_cast<reserving_file*>(cookie);
    ssize_t count = read(file.descriptor, buffer, size);
    if (count > 0)
        file.position += count;
    return count;
}

// Writes all size bytes, as a stream expects of its write; fewer where a write failed.
ssize_t write_reserving(void* cookie, const char* buffer, std::size_t size)
{
    auto& file = *static_cast<reserving_file*>(cookie);
    reserve_blocks(file, size);
    std::size_t done = 0;
    while (done < size) {
        ssize_t count = write(file.descriptor, buffer + done, size - done);
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
        file.position += count;
    }
    return static_cast<ssize_t>(done);
}

int seek_reserving(void* cookie, off64_t* offset, int whence)
{
    auto& file = *static_cast<reserving_file*>(cookie);
    off_t position = lseek(file.descriptor, static_cast<off_t>(*offset), whence);
    if (position < 0)
        return -1;
    file.position = position;
    *offset = position;
    return 0;
}

int close_reserving(void* cookie)
{
    auto* file = static_cast<reserving_file*>(cookie);
    int closed = close(file->descriptor);
    delete file;
    return closed;
}

// Whether descriptor is open on the regular file of the given device and inode.
bool is_file(int descriptor, std::uintmax_t device, std::uintmax_t inode)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == device &&
           status.st_ino == inode;
}

// A descriptor for fdatasync from open_with, which opens the file with the access mode that it is
// given: read-only where the process may read the file, as fdatasync needs no more, and for
// writing otherwise; -1 where it cannot be opened.
template <class Open>
int open_to_sync(Open open_with)
{
    int descriptor = open_with(O_RDONLY);
    if (descriptor < 0 && errno == EACCES)
        descriptor = open_with(O_WRONLY);
    return descriptor;
}

}  // namespace

std::FILE* new_output_stream_over(int descriptor)
{
    auto* file = new (std::nothrow) reserving_file{descriptor, 0, 0, true};
    if (file == nullptr)
        return stream_over(descriptor, "r+");
    cookie_io_functions_t functions{read_reserving, write_reserving, seek_reserving,
                                    close_reserving};
    std::FILE* stream = fopencookie(file, "r+", functions);
    if (stream == nullptr) {
        delete file;
        return stream_over(descriptor, "r+");
    }
    // The writer hands over large chunks of its own, as stream_over says.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

new_output_rename rename_new_output(int directory, const char* from, const char* to)
{
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0)
        return new_output_rename::done;
    // A file has taken the name, or the system cannot tell: a file system without the flag
    // (EINVAL), a kernel without the call (ENOSYS), or a sandbox's filter, which answers calls
    // that it does not list with EPERM.
    if (errno == EEXIST || errno == EINVAL || errno == ENOSYS || errno == EPERM)
        return new_output_rename::data_first;
    return new_output_rename::failed;
}

bool sync_new_output(int directory, const char* name, std::uintmax_t device, std::uintmax_t inode)
{
    // Another process that may write the directory can have given the name to a FIFO, whose open
    // would wait for a writer, or to a device, whose open calls its driver. Opened as a path
    // alone, the name is told by what it stands for, and only the temporary file itself is
    // opened to be synced, through its entry in /proc, which the kernel resolves to that same
    // file whatever has taken its name since.
    static constexpr char DESCRIPTOR_ENTRIES[] = "/proc/self/fd/";
    int path_only = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path_only < 0 || !is_file(path_only, device, inode)) {
        if (path_only >= 0)
            close(path_only);
        return false;
    }
    const std::string entry = DESCRIPTOR_ENTRIES + std::to_string(path_only);
    int descriptor = open_to_sync(
        [&entry](int access) { return open(entry.c_str(), access | O_NOCTTY | O_CLOEXEC); });
    const int error = errno;
    close(path_only);
    // Without /proc the entry is missing, though the file is not, and it takes a descriptor
    // beside the path's, which the process may not have to spare. The name is then opened again
    // without waiting for a FIFO that may have taken it, and kept only where it still stands for
    // the temporary file.
    if (descriptor < 0 && (error == ENOENT || error == EMFILE)) {
        descriptor = open_to_sync([directory, name](int access) {
            return openat(directory, name, access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        });
        if (descriptor >= 0 && !is_file(descriptor, device, inode)) {
            close(descriptor);
            descriptor = -1;
        }
    }
    if (descriptor < 0)
        return false;
    bool synced = fdatasync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
}
