// The steps that end an output file, the same on every platform: the new content takes the
// target's place only once its stream has been flushed and closed without error.
#include "output_file.h"

#include "output_file_platform.h"

namespace {

// Flushes and closes stream, returning false when that or any earlier write failed. The stream
// is closed either way, since the last buffered write can fail only here.
bool close_stream(std::FILE* stream)
{
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}

}  // namespace

bool commit_output_file(output_file& output)
{
    bool written = close_stream(output.stream);
    output.stream = nullptr;
    if (output.temporary_path.empty())
        return written;
    if (written && replace_file(output.temporary_path, output.target_path))
        return true;
    remove_file(output.temporary_path);
    return false;
}

void discard_output_file(output_file& output)
{
    (void)std::fclose(output.stream);  // the content is thrown away, so its last write is too
    output.stream = nullptr;
    if (!output.temporary_path.empty())
        remove_file(output.temporary_path);
}
