// SPDX-License-Identifier: MIT
// The table from outcome to message.
#include "conversion/conversion_message.h"

const char* conversion_message(conversion_outcome outcome)
{
    switch (outcome) {
    case conversion_outcome::converted: return "Convert successful!";
    case conversion_outcome::wrong_number_of_arguments: return "Wrong number of arguments!";
    case conversion_outcome::not_enough_memory: return "Not enough memory!";
    case conversion_outcome::cant_open_input: return "Can't open the file!";
    case conversion_outcome::unknown_format: return "Unknown s-record format!";
    case conversion_outcome::too_long: return "S-record too long!";
    case conversion_outcome::out_of_range: return "S-record out of range!";
    case conversion_outcome::read_error: return "Can't read the file!";
    case conversion_outcome::cant_create_output: return "Can't create new file!";
    case conversion_outcome::cant_write_output: return "Can't write new file!";
    }
    return "Unknown s-record format!";
}
