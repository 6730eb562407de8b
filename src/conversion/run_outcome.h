// SPDX-License-Identifier: MIT
// How a run ends; each outcome has its own message, printed by main.
#pragma once

enum class conversion_outcome {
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
