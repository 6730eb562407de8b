// SPDX-License-Identifier: MIT
// The table from each way that a run can end to its one line.
#include "conversion/run_outcome.h"

// The result points to a string literal, which callers must not free and may keep; it carries no
// line feed.
const char* message_of(run_outcome outcome)
{
    // With no default label, compilers that check enum switches can point out an outcome added
    // without its line.
    switch (outcome) {
    case run_outcome::converted: return "Convert successful!";
    case run_outcome::wrong_number_of_arguments: return "Wrong number of arguments!";
    case run_outcome::not_enough_memory: return "Not enough memory!";
    case run_outcome::cant_open_input: return "Can't open the file!";
    case run_outcome::unknown_format: return "Unknown s-record format!";
    case run_outcome::too_long: return "S-record too long!";
    case run_outcome::out_of_range: return "S-record out of range!";
    case run_outcome::read_error: return "Can't read the file!";
    case run_outcome::cant_create_output: return "Can't create new file!";
    case run_outcome::cant_write_output: return "Can't write new file!";
    }
    // Reached only by a value that matches no enumerator, such as one made by a cast.
    return "Unknown s-record format!";
}
