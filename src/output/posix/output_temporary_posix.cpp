// SPDX-License-Identifier: MIT
// The temporary file on POSIX systems, from its creation beside the target, private and given
// the target's owner, metadata and mode before anything is written, to its rename over the
// target or its removal; and the write in place where no temporary file may take the target's
// place. Every step is taken relative to a descriptor of the target's directory, so that any
// path that works for the target works for the temporary file.
#include "output/open_output.h"

#include <cerrno>
#include <climits>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/interruptions.h"
#include "output/link_lookup.h"
#include "output/new_output.h"
#include "output/output_platform_steps.h"
#include "output/posix/output_file_posix.h"
#include "platform/file_metadata.h"

namespace {

constexpr int MAX_NAME_ATTEMPTS = 100;
constexpr mode_t PRIVATE_MODE = 0600;
constexpr mode_t NEW_FILE_MODE = 0666;  // as fopen creates a file
constexpr mode_t PERMISSION_BITS = 07777;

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
    close(output.place.target);
    output.place.target = -1;
    output.place.target_closed = true;
    output.place.target_device = original.st_dev;
    output.place.target_inode = original.st_ino;
}

// Opens the target closed by close_target again, for writing in place; false where its name no
// longer stands for that same regular file. Whatever may have taken the name meanwhile, a FIFO
// or a device among them, is not opened, and the directory, which writing in place does without,
// is closed on the way, so that no descriptor is needed beyond the target's.
bool reopen_target(output_file& output)
{
    int target = open_regular_file(output.place.directory, output.place.target_name, false);
    struct stat status;
    if (target >= 0 && fstat(target, &status) == 0 && status.st_dev == output.place.target_device &&
        status.st_ino == output.place.target_inode) {
        output.place.target = target;
        output.place.target_closed = false;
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
    long name_limit = fpathconf(output.place.directory, _PC_NAME_MAX);
    if (name_limit <= 0 || name_limit > NAME_MAX)
        name_limit = NAME_MAX;
    held_interruptions held = hold_interruptions();
    int descriptor = -1;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && descriptor < 0; ++attempt) {
        output.place.temporary_name =
            temporary_name(output.place.target_name, static_cast<unsigned long>(getpid()),
                           static_cast<std::size_t>(name_limit));
        descriptor = openat(output.place.directory, output.place.temporary_name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor >= 0)
        remove_on_interruption(output);
    else
        output.place.temporary_name.clear();
    release_interruptions(held);
    return descriptor;
}

// The stream over a new output's temporary file, open on descriptor, whose identity is kept for
// the sync that may come before its rename; nullptr, the descriptor closed, where it has none.
std::FILE* new_output_stream(output_file& output, int descriptor)
{
    struct stat created;
    if (fstat(descriptor, &created) != 0) {
        close(descriptor);
        return nullptr;
    }
    output.place.temporary_device = created.st_dev;
    output.place.temporary_inode = created.st_ino;
    return new_output_stream_over(descriptor);
}

// Renames a new output's temporary file to the target's name, with interruptions held back
// (held). Where its data must go to disk first, the interruptions are let through for as long as
// that takes: the temporary file is still in place for them to remove, and the output as it was.
bool rename_as_new_output(output_file& output, held_interruptions& held)
{
    const int directory = output.place.directory;
    const char* temporary = output.place.temporary_name.c_str();
    const char* target = output.place.target_name.c_str();
    switch (rename_new_output(directory, temporary, target)) {
    case new_output_rename::done: return true;
    case new_output_rename::failed: return false;
    case new_output_rename::data_first: break;
    }
    release_interruptions(held);
    bool synced = sync_new_output(directory, temporary, output.place.temporary_device,
                                  output.place.temporary_inode);
    held = hold_interruptions();
    return synced && renameat(directory, temporary, directory, target) == 0;
}

// Renames the temporary file over the target (replace) or removes it, and tells the signal
// handler that it is gone; true when the rename or removal was done.
bool retire_temporary(output_file& output, bool replace)
{
    held_interruptions held = hold_interruptions();
    const char* temporary = output.place.temporary_name.c_str();
    const char* target = output.place.target_name.c_str();
    bool retired = false;
    if (!replace)
        retired = unlinkat(output.place.directory, temporary, 0) == 0;
    else if (output.place.new_output)
        retired = rename_as_new_output(output, held);
    else
        retired = renameat(output.place.directory, temporary, output.place.directory, target) == 0;
    if (retired || !replace) {
        forget_removal();
        output.place.temporary_name.clear();
    }
    // Once replaced, the run is complete: an interruption is to follow its message, not hide it.
    if (retired && replace)
        hold_until_message(held);
    else
        release_interruptions(held);
    return retired;
}

}  // namespace

bool create_temporary(output_file& output, bool replaces_existing)
{
    struct stat original;
    saved_metadata saved;
    if (replaces_existing) {
        // Read first, so that the target need not stay open beside the temporary file.
        if (fstat(output.place.target, &original) != 0)
            return false;
        saved = save_file_metadata(output.place.target);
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
    output.place.new_output = !replaces_existing;
    // Over an existing output, the file systems that write a file's data out before it is
    // renamed over another (ext4) do so only for blocks not yet given, so those come as written.
    if (!replaces_existing)
        output.stream = new_output_stream(output, descriptor);
    else if (give_metadata_of(original, *saved, descriptor))
        output.stream = stream_over(descriptor, "r+");
    else
        close(descriptor);
    return true;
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
    if (output.place.target_closed && !reopen_target(output))
        return false;
    // Writing in place needs no directory, and its descriptor may be the one left for the copy.
    if (output.place.directory >= 0)
        close(output.place.directory);
    output.place.directory = -1;
    if (output.place.target < 0 || lseek(output.place.target, 0, SEEK_SET) != 0)
        return false;
    int copy = fcntl(output.place.target, F_DUPFD_CLOEXEC, 0);
    output.kind = output_kind::in_place;
    output.stream = copy >= 0 ? stream_over(copy, "w") : nullptr;
    return output.stream != nullptr;
}

bool end_in_place(output_file& output)
{
    // The copy shared the target's offset, which now stands at the end of the new content.
    off_t length = lseek(output.place.target, 0, SEEK_CUR);
    return length >= 0 && ftruncate(output.place.target, length) == 0;
}

void release_target(output_file& output)
{
    for (int* descriptor : {&output.place.directory, &output.place.target}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}
