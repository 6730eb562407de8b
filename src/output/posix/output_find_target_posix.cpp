// SPDX-License-Identifier: MIT
// Finding the output on POSIX systems: its symbolic links followed one at a time as the kernel
// would follow them, up to the file that they finally name or to one of the process's open
// descriptors, which then gets the content as it stands; and the files that are never written,
// those of the kernel's own file systems and those planted in shared directories.
#include "output/open_output.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/link_lookup.h"
#include "output/output_platform_steps.h"
#include "output/posix/output_file_posix.h"
#include "output/posix/refused_outputs_posix.h"

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;  // as many as the kernel follows, so that a loop ends
constexpr int DECIMAL = 10;
constexpr mode_t STICKY_AND_WORLD_WRITABLE = S_ISVTX | S_IWOTH;

// Splits path at its last slash into the directory ("." when there is none) and the name in it.
void split_path(const std::string& path, std::string& directory, std::string& name)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
        return;
    }
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

bool read_link(int directory, const std::string& name, std::string& text)
{
    char link[PATH_MAX];
    ssize_t length = readlinkat(directory, name.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return false;
    text.assign(link, static_cast<std::size_t>(length));
    return true;
}

// The rule of the Linux kernel against links planted in shared directories such as /tmp, kept
// on every system: in a sticky, world-writable directory only a link of the directory's owner
// or of the process's own user is followed.
bool kernel_would_follow(const struct stat& directory, const struct stat& link)
{
    return (directory.st_mode & STICKY_AND_WORLD_WRITABLE) != STICKY_AND_WORLD_WRITABLE ||
           link.st_uid == directory.st_uid || link.st_uid == geteuid();
}

// The number that name writes as the system writes a descriptor's number in the directory that
// shows them: decimal digits alone, no sign, blank or leading zero ("0" itself aside); -1 for any
// other name, and for a number beyond the largest descriptor.
int canonical_number(const std::string& name)
{
    if (name.empty() || (name[0] == '0' && name.size() > 1))
        return -1;
    int number = 0;
    for (char character : name) {
        if (character < '0' || character > '9')
            return -1;
        int digit = character - '0';
        if (number > (INT_MAX - digit) / DECIMAL)
            return -1;
        number = number * DECIMAL + digit;
    }
    return number;
}

// The open descriptor of this process that name, in the directory that shows them, stands for;
// -1 when it stands for none.
int descriptor_named(int directory, const std::string& name)
{
    int descriptor = canonical_number(name);
    if (descriptor < 0)
        return -1;
    // The directory's own descriptor was opened here, not handed over by the caller.
    if (descriptor == directory || fcntl(descriptor, F_GETFD) < 0)
        return -1;
    return descriptor;
}

enum class link_end { file, descriptor, refused };

// Follows the symbolic links from path, the way the kernel would, to the file that they finally
// name, which need not exist yet, so that the links themselves survive the replacement. Sets
// directory (opened here) and name to that file, or descriptor when path names one of the
// process's open descriptors.
link_end follow_links(const char* path, int& directory, std::string& name, int& descriptor)
{
    std::string directory_path;
    split_path(path, directory_path, name);
    directory = open_directory(AT_FDCWD, directory_path);
    for (int followed = 0; directory >= 0 && !name.empty(); ++followed) {
        struct stat link;
        switch (look_up(directory, name, link)) {
        case name_kind::file: return link_end::file;
        case name_kind::refused: return link_end::refused;
        case name_kind::descriptor_entry:
            descriptor = descriptor_named(directory, name);
            return descriptor >= 0 ? link_end::descriptor : link_end::refused;
        case name_kind::link: break;
        }
        struct stat holder;
        std::string text;
        if (followed == MAX_LINKS_FOLLOWED || fstat(directory, &holder) != 0 ||
            !kernel_would_follow(holder, link) || !read_link(directory, name, text))
            break;
        split_path(text, directory_path, name);
        int next = open_directory(directory, directory_path);
        close(directory);
        directory = next;
    }
    return link_end::refused;
}

target_state open_directly(int descriptor, output_file& output)
{
    output.kind = output_kind::direct;
    output.stream = stream_over(descriptor, "w");
    return output.stream != nullptr ? target_state::open : target_state::unusable;
}

// Writes to a copy of descriptor, which the caller handed over, so that the content goes where
// the descriptor stands: at its offset, at the end when it appends, into a pipe.
target_state open_descriptor(int descriptor, output_file& output)
{
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return target_state::unusable;
    int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? open_directly(copy, output) : target_state::unusable;
}

// Opens the file that the links led to, without truncation: an existing file is only written
// once its replacement failed. With files_only, only a regular file is opened, and so that a
// FIFO or a device that has taken its name since it was looked at is not opened either: opening
// a FIFO waits for its reader, and opening some devices changes them. Otherwise whatever is
// there is opened. -1 when nothing is, errno then ENOENT where nothing has the name.
int open_found_file(output_file& output, bool files_only)
{
    if (files_only)
        return open_regular_file(output.place.directory, output.place.target_name, true);
    return openat(output.place.directory, output.place.target_name.c_str(),
                  O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

target_state find_target(const char* path, output_file& output, bool files_only)
{
    output.place.directory = -1;
    output.place.target = -1;
    output.place.target_closed = false;
    output.place.new_output = false;
    output.place.temporary_name.clear();
    int descriptor = -1;
    switch (follow_links(path, output.place.directory, output.place.target_name, descriptor)) {
    case link_end::refused: return target_state::unusable;
    case link_end::descriptor:
        return files_only ? target_state::unusable : open_descriptor(descriptor, output);
    case link_end::file: break;
    }
    if (refused_output(output.place.directory, output.place.target_name))
        return target_state::unusable;
    int target = open_found_file(output, files_only);
    if (target < 0)
        return errno == ENOENT ? target_state::missing : target_state::unusable;
    if (refused_once_open(output.place.directory, target)) {
        close(target);
        return target_state::unusable;
    }
    struct stat status;
    if (fstat(target, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (!files_only)
            return open_directly(target, output);
        close(target);
        return target_state::unusable;
    }
    output.place.target = target;
    return target_state::existing;
}
