// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the fault tests: the regular file named in
// S3NORM_TEST_SWAPPED_OUTPUT is swapped for a FIFO at one moment of the run, as another process
// could swap it between the tool's look at it and its open of it. S3NORM_TEST_SWAP_WHEN says when:
//   opening   the first open of that name in its directory finds the FIFO, and the file is put
//             back right after, whatever the open did;
//   creating  the first file that the tool creates in that directory cannot be created, as on a
//             full file system, and from that moment the FIFO stands where the file was (which
//             goes, so the test keeps another link to it).
// The file named in S3NORM_TEST_SWAP_MARK is created once the FIFO is in place, for the test to
// see that the swap was made. Every other open goes straight on to the C library.

// A fortified build defines openat inline in the headers, where this file defines it itself.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using open_call = int (*)(int, const char*, int, ...);

constexpr mode_t FIFO_MODE = 0600;
constexpr mode_t MARK_MODE = 0644;

bool swapped = false;  // the swap is made once

// Whether directory is the directory of path, and name the name of path in it or (with
// any_other_name) any other name there.
bool names_in_output_directory(const std::string& path, int directory, const char* name,
                               bool any_other_name)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    bool same_name = path.compare(slash + 1, std::string::npos, name) == 0;
    if (same_name == any_other_name)
        return false;
    struct stat expected {};
    struct stat given {};
    return stat(path.substr(0, slash + 1).c_str(), &expected) == 0 &&
           fstat(directory, &given) == 0 && expected.st_dev == given.st_dev &&
           expected.st_ino == given.st_ino;
}

void mark_swapped()
{
    const char* mark = std::getenv("S3NORM_TEST_SWAP_MARK");
    int descriptor =
        mark != nullptr ? open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, MARK_MODE) : -1;
    if (descriptor >= 0)
        close(descriptor);
}

bool swap_is_when(const char* moment)
{
    const char* when = std::getenv("S3NORM_TEST_SWAP_WHEN");
    return !swapped && when != nullptr && std::strcmp(when, moment) == 0;
}

// The output, swapped for a FIFO while the C library's open runs on it, and put back after.
int open_while_swapped(const std::string& output, open_call next, int directory, const char* name,
                       int flags, mode_t mode)
{
    swapped = true;
    const std::string away = output + ".away";
    if (rename(output.c_str(), away.c_str()) != 0 || mkfifo(output.c_str(), FIFO_MODE) != 0)
        return next(directory, name, flags, mode);
    mark_swapped();
    int result = next(directory, name, flags, mode);
    int error = errno;
    (void)unlink(output.c_str());
    (void)rename(away.c_str(), output.c_str());
    errno = error;
    return result;
}

// A creation that fails as on a full file system, the output swapped for a FIFO at that moment.
// One that fails of itself (for want of descriptors, say) fails as it is.
int create_and_swap(const std::string& output, open_call next, int directory, const char* name,
                    int flags, mode_t mode)
{
    int created = next(directory, name, flags, mode);
    if (created < 0)
        return created;
    swapped = true;
    close(created);
    (void)unlinkat(directory, name, 0);
    if (unlink(output.c_str()) == 0 && mkfifo(output.c_str(), FIFO_MODE) == 0)
        mark_swapped();
    errno = ENOSPC;
    return -1;
}

int swapping_open(const char* call_name, int directory, const char* name, int flags, mode_t mode)
{
    // The C library's own function, looked up on every call rather than kept.
    auto next = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, call_name));
    const char* output = std::getenv("S3NORM_TEST_SWAPPED_OUTPUT");
    if (output == nullptr)
        return next(directory, name, flags, mode);
    if (swap_is_when("opening") && names_in_output_directory(output, directory, name, false))
        return open_while_swapped(output, next, directory, name, flags, mode);
    if ((flags & O_CREAT) != 0 && swap_is_when("creating") &&
        names_in_output_directory(output, directory, name, true))
        return create_and_swap(output, next, directory, name, flags, mode);
    return next(directory, name, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments)
{
    // Only a creation passes the mode; O_TMPFILE includes O_DIRECTORY, so is tested whole.
    bool passed = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    passed = passed || (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return passed ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int openat(int directory, const char* name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return swapping_open("openat", directory, name, flags, mode);
}

// The same call where the tool is built with 64-bit file offsets on a 32-bit system.
extern "C" int openat64(int directory, const char* name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return swapping_open("openat64", directory, name, flags, mode);
}
