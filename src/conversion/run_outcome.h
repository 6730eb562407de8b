// SPDX-License-Identifier: MIT
// How a run ends; each outcome has its own message, printed by main.
#pragma once

enum class run_outcome {
    converted,
    wrong_number_of_arguments,
    not_enough_memory,
    cant_open_input,
    unknown_format,  // the load statuses of s3_loader.h
    too_long,
    out_of_range,
    read_error,
    cant_create_output,
    cant_write_output,
};

// The one line that s3norm prints for outcome, which s3norm-map names too.
const char* message_of(run_outcome outcome);
