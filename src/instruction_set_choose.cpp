// SPDX-License-Identifier: MIT
// Picks the hex codec once per conversion step, or the one a test asks for.
#include "instruction_set.h"

#include <initializer_list>

const hex_codec* choose_hex_codec(hex_codec_choice choice)
{
    switch (choice) {
    case hex_codec_choice::scalar: return scalar_hex_codec();
    case hex_codec_choice::sse2: return sse2_hex_codec();
    case hex_codec_choice::avx2: return avx2_hex_codec();
    case hex_codec_choice::fastest: break;
    }
    for (const hex_codec* codec : {avx2_hex_codec(), sse2_hex_codec()}) {
        if (codec != nullptr)
            return codec;
    }
    return scalar_hex_codec();
}
