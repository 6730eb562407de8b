// Ending an output stream, the one place where a late write failure shows.
#pragma once

#include <cstdio>

// Flushes and closes stream, returning false when that or any earlier write failed. The stream
// is closed either way.
bool close_stream(std::FILE* stream);
