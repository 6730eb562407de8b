// SPDX-License-Identifier: MIT
// A text of the JSON report (a file's name, the message) as a JSON string.
#pragma once

#include <string>

// name as a JSON string, quotes included; a byte that is no part of a UTF-8 character is given as
// U+FFFD, the replacement character.
std::string json_string(const std::string& name);
