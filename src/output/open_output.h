// SPDX-License-Identifier: MIT
// An output as it is being written: the stream of its new content, what kind of file that stream
// writes, and where the output goes as the platform knows it. output_file.h opens and ends one;
// each platform's files fill in its place.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include "output/windows/output_place_windows.h"
#else
#include "output/posix/output_place_posix.h"
#endif

enum class output_kind {
    temporary,  // a temporary file that replaces the target once complete
    in_place,   // the existing target itself, written from its start and cut to the new length
    direct,     // a device, FIFO or descriptor, which gets the content as it comes
};

struct output_file {
    std::FILE* stream;  // where the new content is written; a temporary file may be read too
    output_kind kind;
    output_place place;  // the target and the temporary file beside it, as the platform knows them
};
