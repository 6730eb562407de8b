// SPDX-License-Identifier: MIT
// The helpers that more than one of the fault tests uses.
#include "fault_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_support.h"

std::string input_of_many_blocks()
{
    std::string input;
    for (std::uint32_t address = 0; address < 0x40000; address += 32)
        input += s3_record(address, std::vector<unsigned char>(32, 0x5A)) + "\n";
    return input;
}

std::string everything_from(int descriptor)
{
    std::string content;
    char buffer[4096];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(got));
    return content;
}
