#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that a built program carries the protections of the hardened build:
#   check-hardening.sh PROGRAM [COMPILE_COMMANDS]
# An ELF program, dynamic or static (a static one before it is stripped), is read with readelf
# and objdump; COMPILE_COMMANDS, the build's compile_commands.json, shows the fortified C library
# calls, which leave no trace in a program whose every call the compiler could prove safe. A
# Windows program is read with MinGW's objdump.
#
# Debian's hardening-check is not used: on Debian 12 it finds no fortified calls here, for that
# reason, and no control-flow marking on any program, since the system's own start-up files
# lack it; this reads the instructions instead.
set -eu
program=$1
compile_commands=${2-}
failures=0

check() {
    if [ "$2" = yes ]; then
        echo "  ok    $1"
    else
        echo "  FAIL  $1"
        failures=$((failures + 1))
    fi
}

found() {
    if grep -Eq -- "$1"; then echo yes; else echo no; fi
}

# yes where every compile command of src/ in COMPILE_COMMANDS matches the extended expression.
all_sources_compiled_with() {
    if grep '"command"' "$compile_commands" | grep '/src/' | grep -Evq -- "$1"; then
        echo no
    else
        echo yes
    fi
}

echo "$program:"
if [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    header=$(readelf -hW "$program")
    dynamic=$(readelf -dW "$program")
    segments=$(readelf -lW "$program")
    check "position-independent executable" \
        "$(printf '%s\n' "$dynamic" | found '\(FLAGS_1\).*\bPIE\b')"
    check "read-only relocations (RELRO)" "$(printf '%s\n' "$segments" | found '^ *GNU_RELRO ')"
    check "immediate binding (BIND_NOW)" \
        "$(printf '%s\n' "$dynamic" | found '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b')"
    check "non-executable stack" \
        "$(printf '%s\n' "$segments" | found '^ *GNU_STACK( +[^ ]+){5} +RW ')"
    if printf '%s\n' "$segments" | grep -q '^ *INTERP '; then
        check "stack protector" \
            "$(readelf --dyn-syms -W "$program" | found ' UND __stack_chk_fail\b')"
    else
        # A static program carries the C library's handler itself, found in its symbol table.
        check "stack protector (static)" \
            "$(readelf --syms -W "$program" | found ' FUNC +[A-Z]+ +[A-Z]+ +[0-9]+ __stack_chk_fail$')"
    fi
    if printf '%s\n' "$header" | grep -q 'Machine: *Advanced Micro Devices X86-64'; then
        # A frame of a page or more (s3norm's writer keeps a 256 KiB buffer on the stack) is
        # probed page by page (GCC probes with or, Clang with mov). A program of the project
        # without such a frame of its own (s3norm-map) shows no probe, only the option in every
        # compile command of src/.
        if objdump -d --no-show-raw-insn "$program" | grep -A1 -E 'sub +\$0x1000,%rsp$' |
            grep -Eq '(or|mov)q? +\$0x0,\(%rsp\)$'; then
            check "stack clash protection" yes
        elif [ -n "$compile_commands" ]; then
            check "stack clash protection (no probed frame; every source compiled with it)" \
                "$(all_sources_compiled_with '-fstack-clash-protection')"
        else
            check "stack clash protection" no
        fi
        # main, like every function, must start on an indirect-branch target.
        check "control-flow protection (endbr64 in main)" \
            "$(objdump -d --no-show-raw-insn --disassemble=main "$program" | found 'endbr64')"
    else
        echo "  --    stack clash and control-flow checks: only read for x86-64"
    fi
    if [ -n "$compile_commands" ]; then
        fortified='-O[123s]? .*-D_FORTIFY_SOURCE=2|-D_FORTIFY_SOURCE=2 .*-O[123s]? '
        check "fortified C library calls (optimised, -D_FORTIFY_SOURCE=2)" \
            "$(all_sources_compiled_with "$fortified")"
    fi
else
    # The flag names that objdump lists under DllCharacteristics.
    characteristics=$(x86_64-w64-mingw32-objdump -p "$program")
    check "address space layout randomisation (DYNAMIC_BASE)" \
        "$(printf '%s\n' "$characteristics" | found '^[[:space:]]+DYNAMIC_BASE')"
    check "64-bit address space layout randomisation (HIGH_ENTROPY_VA)" \
        "$(printf '%s\n' "$characteristics" | found '^[[:space:]]+HIGH_ENTROPY_VA')"
    check "data execution prevention (NX_COMPAT)" \
        "$(printf '%s\n' "$characteristics" | found '^[[:space:]]+NX_COMPAT')"
    # The AVX2 kernel's spills, on a stack that MinGW aligns to 16 bytes only.
    check "no aligned 32-byte moves to or from the stack" "$(
        if sh "$(dirname "$0")/check-stack-vector-moves.sh" "$program" >/dev/null; then
            echo yes
        else
            echo no
        fi)"
fi
if [ "$failures" -ne 0 ]; then
    echo "$program lacks $failures of the protections" >&2
    exit 1
fi
