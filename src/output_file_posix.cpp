// Safe replacement of the output file on POSIX systems.
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_metadata.h"
#include "output_file_platform.h"

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;  // as the kernel's own limit, so a loop ends
constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask, as fopen would do
constexpr mode_t PERMISSION_BITS = 07777;

std::string directory_part(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_part(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from path to the file that they finally name, which need not exist
// yet, so that the link itself survives the replacement. False for a link loop.
bool follow_links(const char* path, std::string& target)
{
    target = path;
    for (int followed = 0; followed < MAX_LINKS_FOLLOWED; ++followed) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        char link[PATH_MAX];
        ssize_t length = readlink(target.c_str(), link, sizeof link);
        if (length < 0 || static_cast<std::size_t>(length) == sizeof link)
            return false;
        std::string next(link, static_cast<std::size_t>(length));
        target = next[0] == '/' ? next : directory_part(target) + "/" + next;
    }
    return false;
}

// Creates a new file with a name of its own beside target; -1 when that is impossible.
int create_temporary_beside(const std::string& target, std::string& temporary_path)
{
    std::random_device entropy;
    std::string stem = directory_part(target) + "/." + name_part(target) + ".tmp-" +
                       std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        temporary_path = stem + std::to_string(entropy());
        int descriptor =
            open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Gives the replacement the access rights of the file that it replaces. The owner can only be
// kept where the process may set it, so a failure there is no error.
bool copy_ownership(int descriptor, const struct stat& original)
{
    if (fchown(descriptor, original.st_uid, original.st_gid) != 0) {
        // Not allowed to give the file away; keep at least the group if that is allowed.
        (void)!fchown(descriptor, static_cast<uid_t>(-1), original.st_gid);
    }
    return fchmod(descriptor, original.st_mode & PERMISSION_BITS) == 0;
}

// The writer hands over large chunks of its own; a second buffer would only add a copy.
std::FILE* unbuffered(std::FILE* stream)
{
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool open_directly(output_file& output)
{
    output.temporary_path.clear();
    output.stream = unbuffered(std::fopen(output.target_path.c_str(), "w"));
    return output.stream != nullptr;
}

// Opens a temporary file beside the target; original, when there is a target to replace, holds
// its status and the descriptor that it is open on.
bool open_temporary(output_file& output, const struct stat* original, int original_descriptor)
{
    int descriptor = create_temporary_beside(output.target_path, output.temporary_path);
    if (descriptor < 0)
        return false;
    if (original == nullptr || (copy_ownership(descriptor, *original) &&
                                copy_file_metadata(original_descriptor, descriptor))) {
        output.stream = unbuffered(fdopen(descriptor, "w"));
        if (output.stream != nullptr)
            return true;
    }
    close(descriptor);
    remove_file(output.temporary_path);
    return false;
}

}  // namespace

bool replace_file(const path_string& from, const path_string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const path_string& path)
{
    unlink(path.c_str());
}

bool open_output_file(const path_char* path, output_file& output)
{
    output.stream = nullptr;
    if (!follow_links(path, output.target_path))
        return false;
    struct stat status;
    if (stat(output.target_path.c_str(), &status) != 0) {
        // A path without a file name ("", "dir/") names nothing that could be created.
        return errno == ENOENT && !name_part(output.target_path).empty() &&
               open_temporary(output, nullptr, -1);
    }
    if (S_ISDIR(status.st_mode))
        return false;
    if (!S_ISREG(status.st_mode))
        return open_directly(output);
    // Opened for writing, without changing it, to show that it may be written, and to read its
    // metadata from.
    int existing = open(output.target_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (existing < 0)
        return false;
    bool opened = open_temporary(output, &status, existing);
    close(existing);
    return opened;
}
