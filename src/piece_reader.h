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
constexpr std::size_t INPUT_CHUNK_SIZE = 256 * 1024;  // bytes per fread

struct piece_reader {
    std::FILE* stream;
    char chunk[INPUT_CHUNK_SIZE];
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

void start_piece_reader(piece_reader& reader, std::FILE* stream);

// Hands out the next piece; false once the input has ended. reader.read_failed then tells
// whether it ended in a read error rather than at its end.
bool read_piece(piece_reader& reader, input_piece& piece);
