// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the fault tests: reading the file named in
// S3NORM_TEST_FAILING_INPUT fails with an I/O error once S3NORM_TEST_READ_FAILS_AFTER bytes of it
// have been read, as a disk or a network file system can fail in the middle of a file. Every
// other stream reads on through the C library.

// A fortified build defines fread inline in the headers, where this file defines it itself.
#undef _FORTIFY_SOURCE

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DECIMAL = 10;

// Whether stream reads the file named in the environment.
bool reads_failing_input(std::FILE* stream)
{
    const char* path = std::getenv("S3NORM_TEST_FAILING_INPUT");
    struct stat named {};
    struct stat read {};
    return path != nullptr && stat(path, &named) == 0 && fstat(fileno(stream), &read) == 0 &&
           named.st_dev == read.st_dev && named.st_ino == read.st_ino;
}

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    using call = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    // The C library's own function, looked up on every call rather than kept.
    auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fread"));
    const char* limit_text = std::getenv("S3NORM_TEST_READ_FAILS_AFTER");
    if (limit_text == nullptr || size != 1 || !reads_failing_input(stream))
        return next(buffer, size, count, stream);
    auto limit = static_cast<off_t>(std::strtol(limit_text, nullptr, DECIMAL));
    off_t offset = lseek(fileno(stream), 0, SEEK_CUR);
    if (offset < limit) {
        auto allowed = static_cast<std::size_t>(limit - offset);
        return next(buffer, size, count < allowed ? count : allowed, stream);
    }
    // From here on the stream's descriptor stands for a directory, whose reads fail, so that the
    // stream sets its error flag itself.
    int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)dup2(directory, fileno(stream));
        close(directory);
    }
    return next(buffer, size, count, stream);
}
