// SPDX-License-Identifier: MIT
// Every role loop around one kernel, gathered into an instruction_set: what each instruction
// set's file includes, inside its own target region (hence the unnamed namespace).
#pragma once

#include <cstddef>
#include <cstdio>

#include "conversion/block_writer.h"
#include "conversion/block_writer_loop.h"
#include "conversion/in_order_conversion.h"
#include "conversion/in_order_conversion_loop.h"
#include "conversion/s3_loader.h"
#include "conversion/s3_loader_loop.h"
#include "instruction_sets/instruction_set.h"
#include "kernels/hex_field_loop.h"

// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

// Adapts one kernel to the function pointers of instruction_set. The wrappers build a Kernel for
// each call and pass it on, while the role loops take the kernel as a template argument, so a call
// through the table selects a whole loop rather than a single hex step.
template <class Kernel>
std::size_t decode_with(const char* text, std::size_t digits, unsigned char* bytes)
{
    return decode_field(Kernel(), text, digits, bytes);
}

template <class Kernel>
void encode_with(const unsigned char* bytes, std::size_t count, char* text)
{
    encode_field(Kernel(), bytes, count, text);
}

template <class Kernel>
const char* find_line_feed_with(const char* text, std::size_t window)
{
    return Kernel().find_line_feed(text, window);
}

// These entries are variables, not temporaries, because the set keeps their addresses, and a
// constexpr set may point only to objects of static storage duration.
template <class Kernel>
constexpr load_entry LOAD_LOOP_OF{load_into_image<Kernel>};
template <class Kernel>
constexpr write_entry WRITE_LOOP_OF{write_blocks<Kernel>};
template <class Kernel>
constexpr in_order_entry IN_ORDER_LOOP_OF{convert_pieces_in_order<Kernel>};

template <class Kernel>
constexpr instruction_set make_instruction_set(const char* name)
{
    // The order must follow the members of instruction_set; a member added at its end but
    // forgotten here would silently be null.
    return {name,
            decode_with<Kernel>,
            encode_with<Kernel>,
            find_line_feed_with<Kernel>,
            &LOAD_LOOP_OF<Kernel>,
            &WRITE_LOOP_OF<Kernel>,
            &IN_ORDER_LOOP_OF<Kernel>};
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
