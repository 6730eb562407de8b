// SPDX-License-Identifier: MIT
// The run's message on POSIX systems: written whole to standard output, once, with the
// interruptions held back since the replacement of the target waiting for it only while standard
// output takes it at once.
#include "output/run_message.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "output/interruptions.h"

namespace {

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
        if (held_until_message() && !takes_output_at_once())
            release_held_until_message();
        ssize_t count = writev(STDOUT_FILENO, left, pieces_left);
        if (count < 0 && errno == EINTR)
            continue;
        // Nothing was written: the same bytes go again once there is room, with the signals let
        // through while the run waits for it, as for a write that waits itself.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            release_held_until_message();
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
    release_held_until_message();
}
