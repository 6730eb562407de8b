// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the metadata tests: the extended attribute named in
// S3NORM_TEST_REFUSED_ATTRIBUTE can be neither set nor removed on any file, as when the file
// system is full or a security module says no. Every other call goes on to the C library.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/types.h>

namespace {

bool refused(const char* name)
{
    const char* refused_name = std::getenv("S3NORM_TEST_REFUSED_ATTRIBUTE");
    return refused_name != nullptr && std::strcmp(name, refused_name) == 0;
}

// The C library's own function of this name, looked up on every call rather than kept.
template <class Function>
Function next_called(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, size_t size,
                         int flags)
{
    if (refused(name)) {
        errno = ENOSPC;
        return -1;
    }
    using call = int (*)(int, const char*, const void*, size_t, int);
    return next_called<call>("fsetxattr")(descriptor, name, value, size, flags);
}

extern "C" int fremovexattr(int descriptor, const char* name)
{
    if (refused(name)) {
        errno = EPERM;
        return -1;
    }
    using call = int (*)(int, const char*);
    return next_called<call>("fremovexattr")(descriptor, name);
}
