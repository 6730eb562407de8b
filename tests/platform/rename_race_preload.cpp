// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the tests of new outputs: another process creates the
// file named in S3NORM_TEST_RACED_OUTPUT at the last moment, just before the tool's rename that
// must not replace a file. Each data sync and each rename the tool makes from then on is written
// as a line ("synced", "renamed") to the file named in S3NORM_TEST_RACE_LOG, for the test to see
// their order.

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char RACED_CONTENT[] = "made by another process\n";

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
    using call = int (*)(int, const char*, int, const char*, unsigned);
    return next_call<call>("renameat2")(from_directory, from, to_directory, to, flags);
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to)
{
    log_step("renamed");
    using call = int (*)(int, const char*, int, const char*);
    return next_call<call>("renameat")(from_directory, from, to_directory, to);
}

extern "C" int fdatasync(int descriptor)
{
    log_step("synced");
    using call = int (*)(int);
    return next_call<call>("fdatasync")(descriptor);
}
