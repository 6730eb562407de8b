// SPDX-License-Identifier: MIT
// The outputs that finding the target refuses on POSIX systems, before and after it opens them.
#pragma once

#include <string>

// Whether the output, name in directory, is refused before anything is opened or created for
// it: one that lies on the kernel's own file systems, or a file planted in a shared directory.
// The descriptors that the process shows in /proc and /dev/fd are told before this, and still
// written through.
bool refused_output(int directory, const std::string& name);

// Whether the target opened on descriptor is refused after all: its name may have been given to
// another file after refused_output looked at it, by the user who planted it in a shared
// directory, say.
bool refused_once_open(int directory, int descriptor);
