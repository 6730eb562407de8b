// SPDX-License-Identifier: MIT
// Interruptions on POSIX systems: every signal that would end the process and may be caught
// removes the temporary file and then ends the process as it would have; SIGPIPE and SIGXFSZ
// are ignored, so that the write they stand for fails instead. Held back from the replacement
// of the target on, those signals wait for the run's message only while standard output takes
// it at once.
#include "output/interruptions.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};
// The signals whose default action ends the process, apart from the ignored ones and SIGKILL,
// which cannot be caught; the real-time signals, which end it too, are added to them.
constexpr int INTERRUPTING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The temporary file that an interrupting signal removes. A signal handler can reach nothing
// but global state, so this one copy of the name is global. It is set while those signals are
// held back, before the first write, so that the handler never sees it half made. Once the
// temporary file has replaced the target, the signals stay held back until the run's message
// is out, and the mask to go back to is kept here too.
struct prepared_removal {
    volatile std::sig_atomic_t armed;
    int directory;
    char name[NAME_MAX + 1];
    bool held_since_replacement;
    sigset_t mask_after_run;
} removal_on_signal;

void remove_temporary_and_reraise(int signal_number)
{
    if (removal_on_signal.armed != 0)
        unlinkat(removal_on_signal.directory, removal_on_signal.name, 0);
    // With the default action back, the signal ends the process as it is delivered again once
    // this handler returns. Neither call fails for a signal that was just delivered, and a
    // handler could do nothing about it anyway.
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Calls visit with each interrupting signal that this system has.
template <class Visit>
void for_each_interrupting_signal(Visit visit)
{
    for (int signal_number : INTERRUPTING_SIGNALS)
        visit(signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        visit(signal_number);
#endif
}

sigset_t interrupting_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for_each_interrupting_signal(
        [&signals](int signal_number) { sigaddset(&signals, signal_number); });
    return signals;
}

// Lets the signals held back since the replacement through: one that is pending now ends the
// process.
void release_held_signals()
{
    if (removal_on_signal.held_since_replacement) {
        removal_on_signal.held_since_replacement = false;
        sigprocmask(SIG_SETMASK, &removal_on_signal.mask_after_run, nullptr);
    }
}

// Whether a write to standard output would go ahead now rather than wait, as on a pipe that is
// full, a terminal whose output is stopped or a socket that the peer does not read. POSIX has a
// descriptor ready for writing once a write would not block, "whether or not the function would
// transfer data successfully": a closed or broken standard output is ready, and its write fails
// at once. A failure to tell counts as not ready, so that the signals are never held back over a
// write that may wait. (Only another writer filling the same pipe between this and the write
// could still make the write wait with them held back.)
bool takes_output_at_once()
{
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1;
}

// Waits until standard output takes more, for a non-blocking one (O_NONBLOCK, which another
// program may have left on a terminal or a pipe that it shares) whose write refused to wait;
// false when the wait itself failed. Whatever ends the wait other than room (a reader gone, a
// descriptor closed) makes the next write fail at once.
bool wait_for_room()
{
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    int ready;
    while ((ready = poll(&output, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

}  // namespace

void prepare_output_signals()
{
    // These signals exist on every POSIX system, so ignoring them cannot fail.
    for (int signal_number : IGNORED_SIGNALS)
        (void)std::signal(signal_number, SIG_IGN);
    struct sigaction removal {};
    removal.sa_handler = remove_temporary_and_reraise;
    removal.sa_mask = interrupting_signals();
    for_each_interrupting_signal([&removal](int signal_number) {
        struct sigaction current {};
        // A signal that the process was started ignoring, as under nohup, stays ignored, and
        // one that a runtime such as a sanitizer's already handles keeps its handler.
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaction(signal_number, &removal, nullptr);
    });
}

void print_run_message(const char* message)
{
    // Written straight to the descriptor, in one write where it can, rather than through stdio,
    // which would write what a short write left over without asking whether that can wait; and
    // without allocating, since the message may be that memory ran out.
    char line_end[] = "\n";
    iovec pieces[] = {{const_cast<char*>(message), std::strlen(message)},
                      {line_end, sizeof line_end - 1}};
    iovec* left = pieces;
    int pieces_left = static_cast<int>(std::size(pieces));
    while (pieces_left > 0) {
        // The content is complete and in place: a signal held back since then may cost the
        // message, never the end of the run. So before each write, also of what a short write
        // left, the held signals are let through wherever the write could wait: one that comes
        // while it waits ends the process, and one that is already pending ends it at once.
        if (removal_on_signal.held_since_replacement && !takes_output_at_once())
            release_held_signals();
        ssize_t count = writev(STDOUT_FILENO, left, pieces_left);
        if (count < 0 && errno == EINTR)
            continue;
        // Nothing was written: the same bytes go again once there is room, with the signals let
        // through while the run waits for it, as for a write that waits itself.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            release_held_signals();
            if (wait_for_room())
                continue;
        }
        // Standard output is the only channel there is: a failure to print cannot be reported.
        if (count <= 0)
            break;
        auto done = static_cast<std::size_t>(count);
        for (; pieces_left > 0 && done >= left->iov_len; ++left, --pieces_left)
            done -= left->iov_len;
        if (pieces_left > 0) {
            left->iov_base = static_cast<char*>(left->iov_base) + done;
            left->iov_len -= done;
        }
    }
    // A signal held back until now ends the process, the message out.
    release_held_signals();
}

held_interruptions hold_interruptions()
{
    sigset_t held = interrupting_signals();
    held_interruptions previous;
    sigprocmask(SIG_BLOCK, &held, &previous.previous_mask);
    return previous;
}

void release_interruptions(const held_interruptions& held)
{
    sigprocmask(SIG_SETMASK, &held.previous_mask, nullptr);
}

void remove_on_interruption(const output_file& output)
{
    removal_on_signal.directory = output.place.directory;
    std::memcpy(removal_on_signal.name, output.place.temporary_name.c_str(),
                output.place.temporary_name.size() + 1);
    removal_on_signal.armed = 1;
}

void forget_removal()
{
    removal_on_signal.armed = 0;
}

void hold_until_message(const held_interruptions& held)
{
    removal_on_signal.mask_after_run = held.previous_mask;
    removal_on_signal.held_since_replacement = true;
}
