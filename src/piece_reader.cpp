// Line splitting with Windows text-stream semantics over a binary stream.
#include "piece_reader.h"

#include <cstring>

namespace {

constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_TEXT = 0x1A;  // Ctrl-Z

// One more raw byte than a piece holds, so that a CR LF straddling the limit is seen whole.
constexpr std::size_t RAW_WINDOW = MAX_PIECE_LENGTH + 1;

void refill(piece_reader& reader)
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
        } else if (got == 0) {
            reader.input_ended = true;
            reader.read_failed = std::ferror(reader.stream) != 0;
        }
        reader.end += got;
    }
}

}  // namespace

void start_piece_reader(piece_reader& reader, std::FILE* stream)
{
    reader.stream = stream;
    reader.begin = 0;
    reader.end = 0;
    reader.input_ended = false;
    reader.read_failed = false;
}

bool read_piece(piece_reader& reader, input_piece& piece)
{
    if (reader.end - reader.begin < RAW_WINDOW && !reader.input_ended)
        refill(reader);

    char* raw = reader.chunk + reader.begin;
    std::size_t available = reader.end - reader.begin;
    if (available == 0)
        return false;
    std::size_t window = available < RAW_WINDOW ? available : RAW_WINDOW;
    const void* found = std::memchr(raw, LINE_FEED, window);

    std::size_t length = window < MAX_PIECE_LENGTH ? window : MAX_PIECE_LENGTH;
    std::size_t consumed = length;
    if (found != nullptr) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - raw);
        if (at > 0 && raw[at - 1] == CARRIAGE_RETURN) {
            // The piece ends where the CR stands, so that is where its line feed goes.
            raw[at - 1] = LINE_FEED;
            length = at;
            consumed = at + 1;
        } else if (at < MAX_PIECE_LENGTH) {
            length = at + 1;
            consumed = length;
        }
        // Otherwise the line feed is the 81st character and starts the next piece.
    }

    piece.text = raw;
    piece.length = length;
    reader.begin += consumed;
    return true;
}
