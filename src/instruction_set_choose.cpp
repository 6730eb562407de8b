// SPDX-License-Identifier: MIT
// Picks the instruction set once per conversion step, or the one a test asks for.
#include "instruction_set.h"

#include <initializer_list>

const instruction_set* choose_instruction_set(instruction_set_choice choice)
{
    switch (choice) {
    case instruction_set_choice::scalar: return scalar_instruction_set();
    case instruction_set_choice::sse2: return sse2_instruction_set();
    case instruction_set_choice::avx2: return avx2_instruction_set();
    case instruction_set_choice::fastest: break;
    }
    for (const instruction_set* chosen : {avx2_instruction_set(), sse2_instruction_set()}) {
        if (chosen != nullptr)
            return chosen;
    }
    return scalar_instruction_set();
}
