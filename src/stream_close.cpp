// Ending an output stream, the one place where a late write failure shows.
#include "stream_close.h"

bool close_stream(std::FILE* stream)
{
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}
