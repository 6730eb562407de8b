// SPDX-License-Identifier: MIT
// The run's message on Windows: written whole to standard output, once, with a console event
// that waits since the replacement of the target let through only while the write waits.
#include "output/run_message.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "output/interruptions.h"

namespace {

// How long the message waits between the writes that a non-blocking pipe refuses, since nothing
// tells when it has room.
constexpr DWORD ROOM_WAIT_MILLISECONDS = 1;
// The end of a line as a text stream writes it.
constexpr char LINE_END[] = "\r\n";

// Whether output is a pipe in non-blocking mode (PIPE_NOWAIT), as another program that shares it
// may have left it, whose writes take nothing while it is full rather than wait.
bool refuses_to_wait(HANDLE output)
{
    DWORD state = 0;
    return GetFileType(output) == FILE_TYPE_PIPE &&
           GetNamedPipeHandleStateW(output, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
           (state & PIPE_NOWAIT) != 0;
}

// Writes all size bytes of text to output, each once, waiting for room where a non-blocking pipe
// takes nothing for now; false when a write failed. The wait lets an event through, as a write
// that may wait for ever must: the new content is complete and in place by then, and an event
// costs the message alone.
bool write_whole(HANDLE output, const char* text, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD asked = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        if (WriteFile(output, text, asked, &written, nullptr) == 0)
            return false;
        if (written == 0) {
            if (!refuses_to_wait(output))
                return false;
            release_held_until_message();
            Sleep(ROOM_WAIT_MILLISECONDS);
        }
        text += written;
        size -= written;
    }
    return true;
}

}  // namespace

void print_run_message(const char* message)
{
    // Written straight to the handle, as a text stream writes a line, rather than through stdio,
    // which gives the line up where a non-blocking pipe takes nothing; and so that an event that
    // waited for the lock, which ends the process without flushing its streams, finds nothing
    // left in them. Standard output is the only channel there is: a failure to print cannot be
    // reported.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE &&
        write_whole(output, message, std::strlen(message)))
        (void)write_whole(output, LINE_END, sizeof LINE_END - 1);
    release_held_until_message();
}
