// SPDX-License-Identifier: MIT
// The removal of the temporary file on an interruption, as each platform's signal clean-up
// (interruptions_*.cpp) gives it to the steps that create, rename and remove that file.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include "output/open_output.h"

// What hold_interruptions held back, for release_interruptions to give back.
struct held_interruptions {
#ifndef _WIN32
    sigset_t previous_mask;
#endif
};

// Holds back interruptions around a step that creates, renames or removes the temporary file,
// so that the file that an interruption removes is always the temporary file as it stands.
held_interruptions hold_interruptions();
void release_interruptions(const held_interruptions& held);

// While interruptions are held back: from now on an interruption removes the temporary file of
// output, which must stay where it is until forget_removal.
void remove_on_interruption(const output_file& output);
// While interruptions are held back: an interruption removes nothing any more.
void forget_removal();
// In place of release_interruptions once the new content has replaced the target: the run is
// complete, and interruptions stay held back for print_run_message (see there).
void hold_until_message(const held_interruptions& held);

// Whether interruptions are held back since hold_until_message.
bool held_until_message();

// Lets the interruptions held back since hold_until_message through, where they are: one that is
// pending now ends the process.
void release_held_until_message();
