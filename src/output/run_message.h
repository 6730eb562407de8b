// SPDX-License-Identifier: MIT
// The run's one line on standard output, which waits for nothing that could cost the content.
#pragma once

// Prints message as the run's one line on standard output; a failure to print cannot be
// reported. From the moment the new content has replaced the target, the run is complete, and an
// interruption that arrives is held back so that the message still comes out; it takes effect
// once the message is out. On POSIX systems it is held back only while standard output takes
// the message at once: where that would wait, as on a full pipe that nobody reads, the held
// interruption ends the process then and there, as it does while waiting, and costs the message
// alone. Called once, at the end of the run.
void print_run_message(const char* message);
