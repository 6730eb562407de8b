# SPDX-License-Identifier: MIT
# Moves of vector registers to and from memory, for the tests of
# cmake/check-stack-vector-moves.sh: the first four are aligned 32-byte moves to or from a stack
# slot, the spills that fault where MinGW aligns the stack to 16 bytes only; the others are safe.
    .text
    .globl spills
spills:
    vmovdqa %ymm0, 32(%rsp)
    vmovaps 64(%rbp), %ymm1
    vmovapd %ymm2, (%rsp,%rax,1)
    vmovdqa64 %ymm17, 96(%rsp)
    vmovdqu %ymm0, 32(%rsp)
    vmovups 64(%rbp), %ymm1
    vmovdqa %xmm0, 32(%rsp)
    vmovdqa %ymm0, (%rax)
    vmovdqa %ymm0, %ymm1
    ret
