// SPDX-License-Identifier: MIT
// Loaded into the tool with LD_PRELOAD by the tests of outputs on the kernel's own file systems:
// as the tool ends, its name as the kernel keeps it (/proc/self/comm, which a write changes) goes
// to the file named in S3NORM_TEST_NAME_REPORT, so that a test can tell whether the run wrote it.
// Nothing of the tool's own calls is changed.
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned NAME_LIMIT = 64;  // the kernel keeps 15 characters and a line feed

// Run once the tool's main has returned, among the destructors of the libraries.
__attribute__((destructor)) void report_name()
{
    const char* report = std::getenv("S3NORM_TEST_NAME_REPORT");
    if (report == nullptr)
        return;
    char name[NAME_LIMIT];
    ssize_t length = -1;
    int own_name = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (own_name >= 0) {
        length = read(own_name, name, sizeof name);
        close(own_name);
    }
    int copy = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (copy < 0)
        return;
    const bool written =
        length > 0 && write(copy, name, static_cast<std::size_t>(length)) == length;
    close(copy);
    // No report rather than part of one, which the test would take for another name.
    if (!written)
        unlink(report);
}

}  // namespace
