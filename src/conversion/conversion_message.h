// SPDX-License-Identifier: MIT
// The one line that s3norm prints for each way that a run can end, which s3norm-map names too.
#pragma once

#include "conversion/run_outcome.h"

// The message printed for outcome.
const char* conversion_message(conversion_outcome outcome);
