// Splits an input stream into the pieces that the loader checks one at a time.
//
// A piece is what one fgets call into a LINE_BUFFER_SIZE buffer would return from the stream as
// a Windows text stream delivers it: at most MAX_PIECE_LENGTH characters, ending after a line
// feed when one comes within that many. CR LF is delivered as a lone LF (counting as one
// character), any other CR stays, and the first Ctrl-Z ends the input. The stream must be opened
// in binary mode so that this happens the same way on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

constexpr std::size_t LINE_BUFFER_SIZE = 81;
constexpr std::size_t MAX_PIECE_LENGTH = LINE_BUFFER_SIZE - 1;
constexpr std::size_t INPUT_CHUNK_SIZE = 256 * 1024;  // bytes per fread

struct piece_reader {
    std::FILE* stream;
    char* chunk;        // INPUT_CHUNK_SIZE bytes, lent by the caller
    std::size_t begin;  // first byte in chunk not yet handed out
    std::size_t end;    // one past the last byte read into chunk
    bool input_ended;   // end of file, Ctrl-Z or a read error has been reached
    bool read_failed;
};

// The characters of one piece; they stay valid until the next read from the same reader.
struct input_piece {
    const char* text;
    std::size_t length;  // 1 to MAX_PIECE_LENGTH
};

constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
// One more raw byte than a piece holds, so that a CR LF straddling the limit is seen whole.
constexpr std::size_t RAW_WINDOW = MAX_PIECE_LENGTH + 1;

// Starts reading stream into chunk, which holds INPUT_CHUNK_SIZE bytes and must outlive reader.
void start_piece_reader(piece_reader& reader, std::FILE* stream, char* chunk);

// Moves what is left to the start of the chunk and reads until a whole RAW_WINDOW is there or
// the input has ended.
void refill_piece_reader(piece_reader& reader);

// Hands out the next piece; false once the input has ended. reader.read_failed then tells
// whether it ended in a read error rather than at its end. Inline, since it runs for every line.
inline bool read_piece(piece_reader& reader, input_piece& piece)
{
    if (reader.end - reader.begin < RAW_WINDOW && !reader.input_ended)
        refill_piece_reader(reader);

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
