// SPDX-License-Identifier: MIT
// Fuzz target: every instruction set that this machine runs, forced by its name, must agree with
// the table kernel's, the reference, on the same bytes: decoding and encoding them, finding their
// first line feed, loading and writing them through the image, and converting them in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "conversion/line_reader.h"
#include "fuzz_support.h"
#include "instruction_sets/instruction_set.h"

namespace {

// Decodes and encodes data with set, each from a buffer exactly as long as the input, so that
// the sanitizers see any read or write past it, and requires what the reference gives.
void compare_hex(const instruction_set& set, const instruction_set& reference,
                 const std::uint8_t* data, std::size_t size)
{
    const std::vector<char> text(data, data + (size & ~std::size_t{1}));
    const std::vector<unsigned char> bytes(data, data + size);
    std::vector<unsigned char> expected_bytes(text.size() / 2);
    std::vector<char> expected_text(2 * size);
    std::size_t expected_valid = reference.decode(text.data(), text.size(), expected_bytes.data());
    reference.encode(bytes.data(), size, expected_text.data());

    std::vector<unsigned char> decoded(text.size() / 2);
    require(set.decode(text.data(), text.size(), decoded.data()) == expected_valid);
    require(std::equal(decoded.begin(), decoded.begin() + static_cast<long>(expected_valid),
                       expected_bytes.begin()));
    std::vector<char> encoded(2 * size);
    set.encode(bytes.data(), size, encoded.data());
    require(encoded == expected_text);

    // The window of a piece at most, with the reader's slack after it.
    std::size_t window = std::min(size, RAW_WINDOW);
    std::vector<char> slack(data, data + window);
    slack.resize(window + SEARCH_SLACK, '\n');
    const char* expected_line_feed = reference.find_line_feed(slack.data(), window);
    require(set.find_line_feed(slack.data(), window) == expected_line_feed);
}

bool same(const conversion& got, const conversion& expected)
{
    return got.status == expected.status && got.falls_back == expected.falls_back &&
           got.output == expected.output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const instruction_set& reference = reference_instruction_set();
    conversion through_image = convert_through_image(reference, data, size);
    conversion in_order = convert_in_order_with(reference, data, size);
    for (const char* name : instruction_set_names()) {
        const instruction_set* set = instruction_set_named(name);
        if (set == nullptr || set == &reference)
            continue;
        compare_hex(*set, reference, data, size);
        require(same(convert_through_image(*set, data, size), through_image));
        require(same(convert_in_order_with(*set, data, size), in_order));
    }
    return 0;
}
