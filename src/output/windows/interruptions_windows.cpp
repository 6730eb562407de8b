// SPDX-License-Identifier: MIT
// Interruptions on Windows: Ctrl-C, Ctrl-Break and closing the console remove the temporary
// file and end the process as Windows ends an interrupted program.
#include "output/interruptions.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The status that Windows itself ends a process with on Ctrl-C, so that callers see the run as
// interrupted.
constexpr UINT INTERRUPTED_EXIT_CODE = 0xC000013A;
// How long the message waits between the writes that a non-blocking pipe refuses, since nothing
// tells when it has room.
constexpr DWORD ROOM_WAIT_MILLISECONDS = 1;
// The end of a line as a text stream writes it.
constexpr char LINE_END[] = "\r\n";

// The temporary file that a console event removes. The event's handler runs on a thread of its
// own and can reach nothing but global state; the lock keeps the main thread from creating,
// renaming or removing the file while the handler looks at it, and the handler never gives it
// back, so that nothing moves once the process is ending.
SRWLOCK removal_lock = SRWLOCK_INIT;
const path_string* pending_removal = nullptr;
// Once the new content has replaced the target, the run is complete: the main thread keeps the
// lock until the run's message is out, so that an event waits for it, however long the write of
// the message takes.
bool held_since_replacement = false;

BOOL WINAPI remove_temporary_and_end(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&removal_lock);
    if (pending_removal != nullptr)
        DeleteFileW(pending_removal->c_str());
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_EXIT_CODE);
    return TRUE;
}

// Lets an event that waits for the lock since the replacement through: it ends the process.
void release_held_lock()
{
    if (held_since_replacement) {
        held_since_replacement = false;
        ReleaseSRWLockExclusive(&removal_lock);
    }
}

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
            release_held_lock();
            Sleep(ROOM_WAIT_MILLISECONDS);
        }
        text += written;
        size -= written;
    }
    return true;
}

}  // namespace

void prepare_output_signals()
{
    SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
}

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
    release_held_lock();
}

held_interruptions hold_interruptions()
{
    AcquireSRWLockExclusive(&removal_lock);
    return held_interruptions{};
}

void release_interruptions(const held_interruptions&)
{
    ReleaseSRWLockExclusive(&removal_lock);
}

void remove_on_interruption(const output_file& output)
{
    pending_removal = &output.place.temporary_path;
}

void forget_removal()
{
    pending_removal = nullptr;
}

void hold_until_message(const held_interruptions&)
{
    held_since_replacement = true;
}
