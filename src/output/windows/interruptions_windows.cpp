// SPDX-License-Identifier: MIT
// Interruptions on Windows: Ctrl-C, Ctrl-Break and closing the console remove the temporary
// file and end the process as Windows ends an interrupted program.
#include "output/interruptions.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The status that Windows itself ends a process with on Ctrl-C, so that callers see the run as
// interrupted.
constexpr UINT INTERRUPTED_EXIT_CODE = 0xC000013A;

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

}  // namespace

void prepare_output_signals()
{
    SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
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

bool held_until_message()
{
    return held_since_replacement;
}

void release_held_until_message()
{
    if (held_since_replacement) {
        held_since_replacement = false;
        ReleaseSRWLockExclusive(&removal_lock);
    }
}
