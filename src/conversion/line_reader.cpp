// SPDX-License-Identifier: MIT
// Line splitting with Windows text-stream semantics over a binary stream.
#include "conversion/line_reader.h"

#include <cstring>

namespace {

constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z

}  // namespace

void refill_line_reader(line_reader& reader)
{
    std::size_t kept = reader.end - reader.begin;
    std::memmove(reader.chunk, reader.chunk + reader.begin, kept);
    reader.begin = 0;
    reader.end = kept;
    // A pipe may deliver less than asked for without having ended, so keep reading until a
    // whole window is there.
    while (reader.end < RAW_WINDOW && !reader.input_ended) {
        char* fresh = reader.chunk + reader.end;
        std::size_t got = std::fread(fresh, 1, INPUT_CHUNK_SIZE - reader.end, reader.stream);
        const void* ctrl_z = std::memchr(fresh, END_OF_TEXT, got);
        if (ctrl_z != nullptr) {
            got = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - fresh);
            reader.input_ended = true;
            reader.ended_at_ctrl_z = true;
        } else if (got == 0) {
            reader.input_ended = true;
            reader.read_failed = std::ferror(reader.stream) != 0;
            // The window is not full, so the chunk has room for the line feed.
            if (reader.ends_last_line && !reader.read_failed && reader.read_any &&
                reader.last_character_read != LINE_FEED)
                reader.chunk[reader.end++] = LINE_FEED;
        }
        if (got > 0) {
            reader.read_any = true;
            reader.last_character_read = fresh[got - 1];
        }
        reader.end += got;
    }
}

void start_line_reader(line_reader& reader, std::FILE* stream, char* chunk)
{
    reader.stream = stream;
    reader.chunk = chunk;
    reader.begin = 0;
    reader.end = 0;
    reader.input_ended = false;
    reader.read_failed = false;
    reader.ended_at_ctrl_z = false;
    reader.ends_last_line = false;
    reader.read_any = false;
    reader.last_character_read = 0;
}
