// SPDX-License-Identifier: MIT
// Safe output on POSIX systems (Linux): finding the target through its links and descriptors as
// the kernel would, and creating, renaming and removing the temporary file relative to a
// descriptor of the target's directory, so that any path that works for the target works for it.
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "file_metadata.h"
#include "output_file_platform.h"

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;  // as many as the kernel follows, so that a loop ends
constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr int DECIMAL = 10;
constexpr mode_t PRIVATE_MODE = 0600;
constexpr mode_t NEW_FILE_MODE = 0666;  // as fopen creates a file
constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t STICKY_AND_WORLD_WRITABLE = S_ISVTX | S_IWOTH;
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};
// The signals whose default action ends the process, apart from the ignored ones and SIGKILL,
// which cannot be caught; the real-time signals, which end it too, are added to them.
constexpr int INTERRUPTING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The directories in which the kernel shows the process's own descriptors, each as a link.
constexpr const char* OWN_DESCRIPTOR_DIRECTORIES[] = {"/proc/self/fd", "/proc/thread-self/fd"};

// The temporary file that an interrupting signal removes. A signal handler can reach nothing
// but global state, so this one copy of the name is global. It is set while those signals are
// held back, before the first write, so that the handler never sees it half made. Once the
// temporary file has replaced the target, the signals stay held back until the run's message
// is out, and the mask to go back to is kept here too.
struct prepared_removal {
    volatile std::sig_atomic_t armed;
    int directory;
    char name[NAME_MAX + 1];
    bool held_since_replacement;
    sigset_t mask_after_run;
} removal_on_signal;

void remove_temporary_and_reraise(int signal_number)
{
    if (removal_on_signal.armed != 0)
        unlinkat(removal_on_signal.directory, removal_on_signal.name, 0);
    // With the default action back, the signal ends the process as it is delivered again once
    // this handler returns. Neither call fails for a signal that was just delivered, and a
    // handler could do nothing about it anyway.
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

sigset_t interrupting_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : INTERRUPTING_SIGNALS)
        sigaddset(&signals, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&signals, signal_number);
#endif
    return signals;
}

// Holds back the interrupting signals around a step that creates, renames or removes the
// temporary file, so that the name the handler holds is always the temporary's.
sigset_t hold_interruptions()
{
    sigset_t held = interrupting_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void release_interruptions(const sigset_t& previous)
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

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

int open_directory(int base, const std::string& path)
{
    return openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

// Whether directory is part of /proc, whose links the kernel resolves to open files itself.
bool in_proc(int directory)
{
    struct statfs file_system;
    return fstatfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

// The kernel's rule against links planted in shared directories such as /tmp: in a sticky,
// world-writable directory only a link of the directory's owner or of the process's own user
// is followed.
bool kernel_would_follow(const struct stat& directory, const struct stat& link)
{
    return (directory.st_mode & STICKY_AND_WORLD_WRITABLE) != STICKY_AND_WORLD_WRITABLE ||
           link.st_uid == directory.st_uid || link.st_uid == geteuid();
}

// The descriptor of this process that the link name in directory, a directory of /proc, stands
// for; -1 when it stands for none.
int descriptor_named(int directory, const std::string& name)
{
    struct stat here;
    if (fstat(directory, &here) != 0)
        return -1;
    bool own = false;
    for (const char* own_directory : OWN_DESCRIPTOR_DIRECTORIES) {
        struct stat status;
        own = own || (stat(own_directory, &status) == 0 && status.st_dev == here.st_dev &&
                      status.st_ino == here.st_ino);
    }
    char* end = nullptr;
    long number = std::strtol(name.c_str(), &end, DECIMAL);
    if (!own || *end != '\0' || number < 0 || number > INT_MAX)
        return -1;
    int descriptor = static_cast<int>(number);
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
        if (fstatat(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode))
            return link_end::file;
        if (in_proc(directory)) {
            // The text of such a link only describes the file ("pipe:[1234]", "log (deleted)").
            descriptor = descriptor_named(directory, name);
            return descriptor >= 0 ? link_end::descriptor : link_end::refused;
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

// An unbuffered stream for writing over descriptor (with mode "w"), or for reading it too ("r+"),
// which belongs to the stream afterwards, or is closed when no stream could be made. The writer
// hands over large chunks of its own; a second buffer would only add a copy.
std::FILE* stream_over(int descriptor, const char* mode)
{
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    // A stream left buffered writes the same content, only with one more copy.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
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

// Gives the temporary file, still private, the owner and group of the file that it replaces.
// False where the process may not: a replacement of another user or group would hand the old
// group's access to the process's own group and take the old owner's away.
bool give_owner(int descriptor, const struct stat& original)
{
    struct stat created;
    if (fstat(descriptor, &created) != 0)
        return false;
    // Asked only for a change, since some file systems refuse any owner but their own.
    return (created.st_uid == original.st_uid && created.st_gid == original.st_gid) ||
           fchown(descriptor, original.st_uid, original.st_gid) == 0;
}

// Gives the private temporary file the owner, the extended attributes (an access list among
// them) and last the mode of the file that it replaces, so that its rights only ever narrow
// towards those of that file: with the mode set first, the group bits of a file with an access
// list would act as its mask and open it, if briefly, to users whom the list keeps out.
bool give_metadata_of(const struct stat& original, const saved_file_metadata& saved, int descriptor)
{
    return give_owner(descriptor, original) && give_saved_metadata(saved, descriptor) &&
           fchmod(descriptor, original.st_mode & PERMISSION_BITS) == 0;
}

// Closes the existing target, keeping what tells it from another file, so that its descriptor
// can go to the temporary file.
void close_target(output_file& output, const struct stat& original)
{
    close(output.target);
    output.target = -1;
    output.target_closed = true;
    output.target_device = original.st_dev;
    output.target_inode = original.st_ino;
}

// Opens the target closed by close_target again, for writing in place; false where its name no
// longer stands for that same regular file.
bool reopen_target(output_file& output)
{
    int target = openat(output.directory, output.target_name.c_str(),
                        O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (target >= 0 && fstat(target, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == output.target_device && status.st_ino == output.target_inode) {
        output.target = target;
        output.target_closed = false;
        return true;
    }
    if (target >= 0)
        close(target);
    return false;
}

// Creates a file with a name of its own beside the target, of the given mode as the kernel narrows
// it, which the interrupting signals remove from the moment it exists; -1 when none can be
// created.
int create_unique_file(output_file& output, mode_t mode)
{
    long name_limit = fpathconf(output.directory, _PC_NAME_MAX);
    if (name_limit <= 0 || name_limit > NAME_MAX)
        name_limit = NAME_MAX;
    sigset_t previous = hold_interruptions();
    int descriptor = -1;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && descriptor < 0; ++attempt) {
        output.temporary_name =
            temporary_name(output.target_name, static_cast<unsigned long>(getpid()),
                           static_cast<std::size_t>(name_limit));
        descriptor = openat(output.directory, output.temporary_name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor >= 0) {
        removal_on_signal.directory = output.directory;
        std::memcpy(removal_on_signal.name, output.temporary_name.c_str(),
                    output.temporary_name.size() + 1);
        removal_on_signal.armed = 1;
    } else {
        output.temporary_name.clear();
    }
    release_interruptions(previous);
    return descriptor;
}

// Renames the temporary file over the target (replace) or removes it, and tells the signal
// handler that it is gone; true when the rename or removal was done.
bool retire_temporary(output_file& output, bool replace)
{
    sigset_t previous = hold_interruptions();
    const char* temporary = output.temporary_name.c_str();
    bool retired = replace ? renameat(output.directory, temporary, output.directory,
                                      output.target_name.c_str()) == 0
                           : unlinkat(output.directory, temporary, 0) == 0;
    if (retired || !replace) {
        removal_on_signal.armed = 0;
        output.temporary_name.clear();
    }
    if (retired && replace) {
        // The run is complete now: an interruption is to follow its message, not hide it.
        removal_on_signal.mask_after_run = previous;
        removal_on_signal.held_since_replacement = true;
    } else {
        release_interruptions(previous);
    }
    return retired;
}

}  // namespace

void prepare_output_signals()
{
    // These signals exist on every POSIX system, so ignoring them cannot fail.
    for (int signal_number : IGNORED_SIGNALS)
        (void)std::signal(signal_number, SIG_IGN);
    struct sigaction removal {};
    removal.sa_handler = remove_temporary_and_reraise;
    removal.sa_mask = interrupting_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        // A signal that the process was started ignoring, as under nohup, stays ignored, and
        // one that a runtime such as a sanitizer's already handles keeps its handler.
        if (sigismember(&removal.sa_mask, signal_number) == 1 &&
            sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaction(signal_number, &removal, nullptr);
    }
}

void release_output_signals()
{
    if (removal_on_signal.held_since_replacement) {
        removal_on_signal.held_since_replacement = false;
        release_interruptions(removal_on_signal.mask_after_run);
    }
}

target_state find_target(const char* path, output_file& output, bool files_only)
{
    output.directory = -1;
    output.target = -1;
    output.target_closed = false;
    output.temporary_name.clear();
    int descriptor = -1;
    switch (follow_links(path, output.directory, output.target_name, descriptor)) {
    case link_end::refused: return target_state::unusable;
    case link_end::descriptor:
        return files_only ? target_state::unusable : open_descriptor(descriptor, output);
    case link_end::file: break;
    }
    // Opening a FIFO waits for its reader, and opening some devices changes them.
    struct stat status;
    if (files_only &&
        fstatat(output.directory, output.target_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode))
        return target_state::unusable;
    // Opened without truncation: an existing file is only written once its replacement failed.
    int target = openat(output.directory, output.target_name.c_str(),
                        O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0)
        return errno == ENOENT ? target_state::missing : target_state::unusable;
    if (fstat(target, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (!files_only)
            return open_directly(target, output);
        close(target);
        return target_state::unusable;
    }
    output.target = target;
    return target_state::existing;
}

bool create_temporary(output_file& output, bool replaces_existing)
{
    struct stat original;
    saved_metadata saved;
    if (replaces_existing) {
        // Read first, so that the target need not stay open beside the temporary file.
        if (fstat(output.target, &original) != 0)
            return false;
        saved = save_file_metadata(output.target);
        if (saved == nullptr)
            return false;
    }
    // A new output has no old content to keep from anyone: it gets what the kernel gives any
    // file created there, through the umask or the directory's default access list.
    const mode_t mode = replaces_existing ? PRIVATE_MODE : NEW_FILE_MODE;
    int descriptor = create_unique_file(output, mode);
    if (descriptor < 0 && errno == EMFILE && replaces_existing) {
        close_target(output, original);
        descriptor = create_unique_file(output, mode);
    }
    if (descriptor < 0)
        return false;
    output.kind = output_kind::temporary;
    if (!replaces_existing || give_metadata_of(original, *saved, descriptor))
        output.stream = stream_over(descriptor, "r+");
    else
        close(descriptor);
    if (output.stream != nullptr)
        return true;
    remove_temporary(output);
    return false;
}

bool replace_target(output_file& output)
{
    return retire_temporary(output, true);
}

void remove_temporary(output_file& output)
{
    retire_temporary(output, false);
}

bool open_in_place(output_file& output)
{
    if (output.target_closed && !reopen_target(output))
        return false;
    // Writing in place needs no directory, and its descriptor may be the one left for the copy.
    if (output.directory >= 0)
        close(output.directory);
    output.directory = -1;
    if (output.target < 0 || lseek(output.target, 0, SEEK_SET) != 0)
        return false;
    int copy = fcntl(output.target, F_DUPFD_CLOEXEC, 0);
    output.kind = output_kind::in_place;
    output.stream = copy >= 0 ? stream_over(copy, "w") : nullptr;
    return output.stream != nullptr;
}

bool end_in_place(output_file& output)
{
    // The copy shared the target's offset, which now stands at the end of the new content.
    off_t length = lseek(output.target, 0, SEEK_CUR);
    return length >= 0 && ftruncate(output.target, length) == 0;
}

void release_target(output_file& output)
{
    for (int* descriptor : {&output.directory, &output.target}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}
