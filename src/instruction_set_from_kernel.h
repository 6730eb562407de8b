// SPDX-License-Identifier: MIT
// Every role loop around one kernel: what each instruction set's file includes, inside its own
// target region, to make its instruction_set (hence the unnamed namespace).
#pragma once

#include <cstddef>
#include <cstdio>

#include "block_writer_loop.h"
#include "hex_field_loop.h"
#include "in_order_conversion_loop.h"
#include "instruction_set.h"
#include "s3_loader_loop.h"

// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

template <class Kernel>
std::size_t decode_once(const char* text, std::size_t digits, unsigned char* bytes)
{
    return decode_field(Kernel(), text, digits, bytes);
}

template <class Kernel>
void encode_once(const unsigned char* bytes, std::size_t count, char* text)
{
    encode_field(Kernel(), bytes, count, text);
}

template <class Kernel>
constexpr instruction_set make_instruction_set(const char* name)
{
    return {name,
            decode_once<Kernel>,
            encode_once<Kernel>,
            load_into_image<Kernel>,
            write_blocks<Kernel>,
            convert_pieces_in_order<Kernel>};
}

}  // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
