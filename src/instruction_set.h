// SPDX-License-Identifier: MIT
// The role loops as each instruction set compiles them around its hex kernel, and the chooser
// that picks the fastest one the processor runs, or the one a test asks for. The scalar one
// always exists and is the reference; the SSE2 and AVX2 ones only on x86-64 (AVX2 not on
// Windows) and not when built with S3NORM_SIMD off.
#pragma once

#include <cstddef>
#include <cstdio>

#include "in_order_conversion.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

struct instruction_set {
    const char* name;
    // Turns the digits characters at text (an even number) into digits / 2 bytes at bytes, and
    // returns how many leading pairs were both capital digits ('0'-'9', 'A'-'F'); only those
    // bytes are meaningful. Reads no further than text + digits, writes no further than
    // bytes + digits / 2.
    std::size_t (*decode)(const char* text, std::size_t digits, unsigned char* bytes);
    // Writes the two capital digits of each of count bytes to text, high digit first.
    void (*encode)(const unsigned char* bytes, std::size_t count, char* text);
    // The loops of load_s3_records over the pieces of reader, of write_s3_blocks over the
    // blocks of image, and of convert_in_order.
    load_status (*load)(piece_reader& reader, memory_image& image);
    bool (*write)(std::FILE* stream, const memory_image& image);
    in_order_result (*convert_in_order)(piece_reader& reader, std::FILE* output,
                                        memory_image& image);
};

enum class instruction_set_choice {
    fastest,  // the fastest that this build holds and this processor runs
    scalar,
    sse2,
    avx2,
};

// The instruction set chosen, or nullptr when this build or this processor lacks it.
const instruction_set* choose_instruction_set(instruction_set_choice choice);

// Each instruction set, nullptr where it is not built or cannot run; only the chooser calls
// these.
const instruction_set* scalar_instruction_set();
const instruction_set* sse2_instruction_set();
const instruction_set* avx2_instruction_set();
