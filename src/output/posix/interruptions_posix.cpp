// SPDX-License-Identifier: MIT
// Interruptions on POSIX systems: every signal that would end the process and may be caught
// removes the temporary file and then ends the process as it would have; SIGPIPE and SIGXFSZ
// are ignored, so that the write they stand for fails instead. Held back from the replacement
// of the target on, those signals wait for the run's message (run_message_posix.cpp).
#include "output/interruptions.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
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

bool held_until_message()
{
    return removal_on_signal.held_since_replacement;
}

void release_held_until_message()
{
    if (removal_on_signal.held_since_replacement) {
        removal_on_signal.held_since_replacement = false;
        sigprocmask(SIG_SETMASK, &removal_on_signal.mask_after_run, nullptr);
    }
}
