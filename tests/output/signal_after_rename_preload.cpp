// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the fault tests: right after a rename succeeds, the
// process sends itself the signal numbered in S3NORM_TEST_SIGNAL_AFTER_RENAME, as if it had come
// from outside at the worst moment, once the new content has taken the output's place. Every
// other call goes on to the C library.
#include <csignal>
#include <cstdlib>

#include <dlfcn.h>

namespace {

constexpr int DECIMAL = 10;

}  // namespace

extern "C" int renameat(int old_directory, const char* old_name, int new_directory,
                        const char* new_name)
{
    using call = int (*)(int, const char*, int, const char*);
    // The C library's own function, looked up on every call rather than kept.
    auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "renameat"));
    int result = next(old_directory, old_name, new_directory, new_name);
    const char* signal_number = std::getenv("S3NORM_TEST_SIGNAL_AFTER_RENAME");
    if (result == 0 && signal_number != nullptr)
        (void)std::raise(static_cast<int>(std::strtol(signal_number, nullptr, DECIMAL)));
    return result;
}
