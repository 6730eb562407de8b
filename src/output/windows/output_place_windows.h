// SPDX-License-Identifier: MIT
// Where an output goes on Windows: the target and the temporary file beside it, as the output's
// platform files find, open and name them; the shared steps never look inside.
#pragma once

#include "platform/path_char.h"

struct output_place {
    path_string target_path;
    path_string temporary_path;  // empty when there is no temporary file
    void* target;  // the existing target (a HANDLE), open until the temporary file has its metadata
};
