// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the tests of new outputs: what other processes and the
// system may do at the moment of the tool's rename that must not replace a file (renameat2), each
// asked for by a variable:
//   S3NORM_TEST_RACED_OUTPUT   another process creates the file so named just before the rename;
//   S3NORM_TEST_PLANTED_FIFO   it also moves the temporary file away, to the name in this
//                              variable, and puts a FIFO under the temporary file's name;
//   S3NORM_TEST_REFUSED_RENAME the rename fails with EPERM, as a sandbox's filter answers the
//                              calls that it does not list;
//   S3NORM_TEST_SIGNAL_AT_SYNC the signal of that number comes as the tool syncs a file's data.
// Each data sync and each rename the tool makes from then on is written as a line ("synced",
// "renamed") to the file named in S3NORM_TEST_RACE_LOG, for the test to see their order.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char RACED_CONTENT[] = "made by another process\n";
constexpr mode_t FIFO_MODE = 0600;
constexpr int DECIMAL = 10;

void log_step(const char* step)
{
    const char* log = std::getenv("S3NORM_TEST_RACE_LOG");
    std::FILE* stream = log != nullptr ? std::fopen(log, "a") : nullptr;
    if (stream == nullptr)
        return;
    (void)std::fprintf(stream, "%s\n", step);
    (void)std::fclose(stream);
}

template <class Call>
Call next_call(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

using rename_call = int (*)(int, const char*, int, const char*);

// Moves the file from in directory away to the path stolen_to and puts a FIFO in its place.
void plant_fifo(int directory, const char* from, const char* stolen_to)
{
    if (next_call<rename_call>("renameat")(directory, from, AT_FDCWD, stolen_to) == 0 &&
        mkfifoat(directory, from, FIFO_MODE) == 0)
        log_step("planted");
}

}  // namespace

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned flags)
{
    const char* raced = std::getenv("S3NORM_TEST_RACED_OUTPUT");
    std::FILE* stream = raced != nullptr ? std::fopen(raced, "wx") : nullptr;
    if (stream != nullptr) {
        (void)std::fputs(RACED_CONTENT, stream);
        (void)std::fclose(stream);
        log_step("raced");
    }
    if (const char* stolen_to = std::getenv("S3NORM_TEST_PLANTED_FIFO"))
        plant_fifo(from_directory, from, stolen_to);
    if (std::getenv("S3NORM_TEST_REFUSED_RENAME") != nullptr) {
        errno = EPERM;
        return -1;
    }
    using call = int (*)(int, const char*, int, const char*, unsigned);
    return next_call<call>("renameat2")(from_directory, from, to_directory, to, flags);
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to)
{
    log_step("renamed");
    return next_call<rename_call>("renameat")(from_directory, from, to_directory, to);
}

extern "C" int fdatasync(int descriptor)
{
    log_step("synced");
    if (const char* signal_number = std::getenv("S3NORM_TEST_SIGNAL_AT_SYNC"))
        (void)std::raise(static_cast<int>(std::strtol(signal_number, nullptr, DECIMAL)));
    using call = int (*)(int);
    return next_call<call>("fdatasync")(descriptor);
}
