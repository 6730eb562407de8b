// SPDX-License-Identifier: MIT
// Fuzz target: converting in order, as the tool first tries, must report the same outcome and
// write the same bytes as loading and writing through the image, unless it falls back to the
// image.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "instruction_sets/instruction_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const instruction_set& fastest = fastest_instruction_set();
    conversion straight = convert_in_order_with(fastest, data, size);
    if (straight.falls_back)
        return 0;
    conversion expected = convert_as_the_tool_does(data, size);
    require(straight.status == expected.status && straight.output == expected.output);
    return 0;
}
