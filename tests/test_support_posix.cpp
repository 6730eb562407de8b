// Test helpers that only POSIX systems can give.
#include "test_support.h"

std::FILE* temporary_stream()
{
    return std::tmpfile();
}

std::FILE* stream_failing_reads()
{
    // Reading a directory's stream fails on this platform.
    return std::fopen(".", "rb");
}

std::FILE* stream_failing_writes()
{
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full != nullptr)
        setvbuf(full, nullptr, _IONBF, 0);
    return full;
}
