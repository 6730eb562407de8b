// SPDX-License-Identifier: MIT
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

constexpr std::size_t LINE_BUFFER_SIZE = 81;
constexpr std::size_t MAX_PIECE_LENGTH = LINE_BUFFER_SIZE - 1;
// Bytes after the chunk that a search for a line feed may read, though it uses none of them.
constexpr std::size_t SEARCH_SLACK = 96;
constexpr std::size_t INPUT_CHUNK_SIZE =
    std::size_t{1024} * 1024 - SEARCH_SLACK;  // bytes per fread

struct line_reader {
    std::FILE* stream;
    char* chunk;        // INPUT_CHUNK_SIZE + SEARCH_SLACK bytes, lent by the caller
    std::size_t begin;  // first byte in chunk not yet handed out
    std::size_t end;    // one past the last byte read into chunk
    bool input_ended;   // end of file, Ctrl-Z or a read error has been reached
    bool read_failed;
    bool ended_at_ctrl_z;
    // Whether a line feed is added at the end of the file where its last line has none, as when
    // files are joined one after another; off unless the caller sets it after the start.
    bool ends_last_line;
    bool read_any;             // whether the stream gave any character before its end
    char last_character_read;  // the last raw character read, while read_any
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

// Starts reading stream into chunk, which holds INPUT_CHUNK_SIZE + SEARCH_SLACK initialised
// bytes and must outlive reader.
void start_line_reader(line_reader& reader, std::FILE* stream, char* chunk);

// Moves what is left to the start of the chunk and reads until a whole RAW_WINDOW is there or
// the input has ended.
void refill_line_reader(line_reader& reader);

// Refills the chunk where fewer than RAW_WINDOW characters are left in it and the input goes on.
inline void fill_window(line_reader& reader)
{
    if (reader.end - reader.begin < RAW_WINDOW && !reader.input_ended)
        refill_line_reader(reader);
}

// The end of the positions in the chunk from which a piece starts with a whole RAW_WINDOW of
// characters after it, so that read_piece hands it out as it stands, without refilling.
inline std::size_t whole_windows_end(const line_reader& reader)
{
    return reader.end < RAW_WINDOW ? 0 : reader.end - RAW_WINDOW + 1;
}

// Passes over the characters up to reader.chunk + position, which the caller has taken as
// whole pieces.
inline void skip_to(line_reader& reader, std::size_t position)
{
    reader.begin = position;
}

// Hands out the next piece; false once the input has ended. reader.read_failed then tells
// whether it ended in a read error rather than at its end; the characters after the last line
// feed before such an error are no piece. The line feed is found by the kernel's
// find_line_feed(text, window), which may read its LINE_FEED_SEARCH_OVERREAD characters past the
// window. Inline, since it runs for every line.
template <class Kernel>
inline bool read_piece(line_reader& reader, input_piece& piece, const Kernel& kernel)
{
    static_assert(Kernel::LINE_FEED_SEARCH_OVERREAD <= SEARCH_SLACK,
                  "the search reads within the window and the slack");
    fill_window(reader);
    char* raw = reader.chunk + reader.begin;
    std::size_t available = reader.end - reader.begin;
    if (available == 0)
        return false;
    std::size_t window = available < RAW_WINDOW ? available : RAW_WINDOW;
    const char* found = kernel.find_line_feed(raw, window);

    std::size_t length = window < MAX_PIECE_LENGTH ? window : MAX_PIECE_LENGTH;
    std::size_t consumed = length;
    if (found != nullptr) {
        auto at = static_cast<std::size_t>(found - raw);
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
    } else if (reader.read_failed && window < RAW_WINDOW) {
        // A failed read cut this piece short: it is not judged, and the failure decides.
        reader.begin = reader.end;
        return false;
    }

    piece.text = raw;
    piece.length = length;
    reader.begin += consumed;
    return true;
}
