// SPDX-License-Identifier: MIT
// Blocks given up front on Linux: a stream whose writes first call fallocate, and the rename that
// does not replace a file without its data on disk (renameat2).
#include "platform/output_space.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/output_file_posix.h"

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

// Writes the data of the file named name in directory to disk.
bool sync_data(int directory, const char* name)
{
    int descriptor = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool synced = fdatasync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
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

bool rename_new_output(int directory, const char* from, const char* to)
{
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0)
        return true;
    // A file has taken the name, or the file system cannot tell (EINVAL): the data goes first.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
        return false;
    return sync_data(directory, from) && renameat(directory, from, directory, to) == 0;
}
