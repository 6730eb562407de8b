// SPDX-License-Identifier: MIT
// Capital hexadecimal digits to bytes and back, with one codec per instruction set and a chooser
// that picks the fastest one the processor runs. The scalar codec always exists; the SSE2 and
// AVX2 ones only on x86-64 (AVX2 not on Windows) and not when built with S3NORM_SIMD off.
#pragma once

#include <cstddef>
#include <cstdio>

#include "in_order_conversion.h"
#include "memory_image.h"
#include "piece_reader.h"
#include "s3_loader.h"

struct hex_codec {
    const char* name;
    // Turns the digits characters at text (an even number) into digits / 2 bytes at bytes, and
    // returns how many leading pairs were both capital digits ('0'-'9', 'A'-'F'); only those
    // bytes are meaningful. Reads no further than text + digits, writes no further than
    // bytes + digits / 2.
    std::size_t (*decode)(const char* text, std::size_t digits, unsigned char* bytes);
    // Writes the two capital digits of each of count bytes to text, high digit first.
    void (*encode)(const unsigned char* bytes, std::size_t count, char* text);
    // The loader's loop over the pieces of reader and the writer's loop over the blocks of
    // image (see load_s3_records and write_s3_blocks), built around this codec's steps.
    load_status (*load)(piece_reader& reader, memory_image& image);
    bool (*write)(std::FILE* stream, const memory_image& image);
    // The loop of convert_in_order, over the pieces of reader.
    load_status (*convert_in_order)(piece_reader& reader, in_order_output& output);
};

enum class hex_codec_choice {
    fastest,  // the fastest codec that this build holds and this processor runs
    scalar,
    sse2,
    avx2,
};

// The codec chosen, or nullptr when this build or this processor lacks it. The scalar codec
// always exists.
const hex_codec* choose_hex_codec(hex_codec_choice choice);

// The codecs of each instruction set, nullptr where they are not built or cannot run; only
// the chooser calls these.
const hex_codec* scalar_hex_codec();
const hex_codec* sse2_hex_codec();
const hex_codec* avx2_hex_codec();
