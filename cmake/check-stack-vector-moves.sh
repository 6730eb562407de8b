#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails on any aligned move of a 32-byte register to or from a stack slot in a program:
#   check-stack-vector-moves.sh PROGRAM [OBJDUMP]
# with OBJDUMP x86_64-w64-mingw32-objdump unless given. MinGW's GCC keeps the stack aligned to 16
# bytes only, so such a move can fault on a slot that is not aligned to 32, however the tests
# run: Wine's stack starts aligned. Each such move is printed, and the program's name with their
# count.
set -eu
program=$1
listing=$("${2:-x86_64-w64-mingw32-objdump}" -d --no-show-raw-insn "$program")

# In objdump's AT&T syntax, as in "vmovdqa %ymm1,0x20(%rsp)" or "vmovaps 0x40(%rbp),%ymm0"; the
# EVEX forms name the element size.
moves=$(printf '%s\n' "$listing" |
    grep -E '[[:space:]]vmov(dqa|dqa32|dqa64|aps|apd)[[:space:]]' |
    grep -E '%ymm[0-9]+' | grep -E '\(%r[sb]p[,)]' || true)
if [ -n "$moves" ]; then
    printf '%s\n' "$moves" >&2
    echo "$program: $(printf '%s\n' "$moves" | wc -l | tr -d ' ') aligned 32-byte moves to or from the stack" >&2
    exit 1
fi
echo "$program: no aligned 32-byte moves to or from the stack"
