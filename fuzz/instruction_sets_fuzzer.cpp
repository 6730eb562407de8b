// SPDX-License-Identifier: MIT
// Fuzz target: every instruction set that this machine runs must agree with the scalar one, the
// reference, on the same bytes: decoding and encoding them, loading and writing them through
// the image, and converting them in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "instruction_set.h"

namespace {

const instruction_set_choice OTHER_SETS[] = {instruction_set_choice::sse2,
                                             instruction_set_choice::avx2};

// Decodes and encodes data with set, each from a buffer exactly as long as the input, so that
// the sanitizers see any read or write past it, and requires what the scalar set gives.
void compare_hex(const instruction_set& set, const instruction_set& scalar,
                 const std::uint8_t* data, std::size_t size)
{
    const std::vector<char> text(data, data + (size & ~std::size_t{1}));
    const std::vector<unsigned char> bytes(data, data + size);
    std::vector<unsigned char> expected_bytes(text.size() / 2);
    std::vector<char> expected_text(2 * size);
    std::size_t expected_valid = scalar.decode(text.data(), text.size(), expected_bytes.data());
    scalar.encode(bytes.data(), size, expected_text.data());

    std::vector<unsigned char> decoded(text.size() / 2);
    require(set.decode(text.data(), text.size(), decoded.data()) == expected_valid);
    require(std::equal(decoded.begin(), decoded.begin() + static_cast<long>(expected_valid),
                       expected_bytes.begin()));
    std::vector<char> encoded(2 * size);
    set.encode(bytes.data(), size, encoded.data());
    require(encoded == expected_text);
}

bool same(const conversion& got, const conversion& expected)
{
    return got.status == expected.status && got.falls_back == expected.falls_back &&
           got.output == expected.output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const instruction_set& scalar = *choose_instruction_set(instruction_set_choice::scalar);
    conversion through_image = convert_through_image(scalar, data, size);
    conversion in_order = convert_in_order_with(scalar, data, size);
    for (instruction_set_choice choice : OTHER_SETS) {
        const instruction_set* set = choose_instruction_set(choice);
        if (set == nullptr)
            continue;
        compare_hex(*set, scalar, data, size);
        require(same(convert_through_image(*set, data, size), through_image));
        require(same(convert_in_order_with(*set, data, size), in_order));
    }
    return 0;
}
