#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the steps of s3norm's installed CMake package on a firmware project of three folders:
#   merge_project.sh PREFIX
# PREFIX is a folder that the package is installed or unpacked to. The project in three_folders/
# (a boot loader and two applications, each merged after the boot loader) is cross-built with
# arm-none-eabi-gcc from nothing ten times with Unix Makefiles and ten times with Ninja, at -j 32:
# every build must pass, with no warning, print the merges' summaries (the QUIET steps' none)
# and write their MAP files, and every output must equal, byte for byte, what the README's recipe
# gives by hand (objcopy, then s3norm, the merges' inputs joined with cat). A
# merge built alone from nothing must make its inputs first, whether their step lies in its own
# folder or in one configured after it. A build with nothing changed must run nothing, and one
# after the boot loader's source is touched must remake the boot loader's chain and both merged
# images, and nothing else. Then the merges are given other inputs: a boot loader of S1 records
# must give the same images; an empty one, or one of only a header, must fail them; applications
# linked over the end of the boot loader must make them warn, naming both inputs, fail with
# OVERLAP ERROR, and pass without a word with OVERLAP ALLOW.
# It needs cmake, ninja and arm-none-eabi-gcc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: merge_project.sh PREFIX" >&2; exit 2; }
prefix=$(cd "$1" && pwd)

fail() {
    echo "merge_project: $*" >&2
    exit 1
}

config=$(find "$prefix" -name s3norm-config.cmake -print -quit)
[ -n "$config" ] || fail "there is no s3norm-config.cmake in $prefix"
package_dir=$(dirname "$config")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Spaces in every path, and the sources where touching one changes nothing in the tree.
sources="$work/firmware sources"
builds="$work/builds with spaces"
files="$work/other inputs"
mkdir -p "$builds" "$files"
cp -R "$here/three_folders" "$sources"
# The start-up code of the Cortex-M programs is that of the other test's firmware.
cp "$here/firmware/startup.c" "$sources/startup.c"

# shellcheck source=log_checks.sh
source "$here/log_checks.sh"

# The log says each of the texts after it, or the test fails with what.
expect_said() {
    local log=$1 what=$2 text
    shift 2
    for text in "$@"; do
        says "$log" "$text" || fail "$what, without '$text':"$'\n'"$(cat "$log")"
    done
}

configure() {
    local generator=$1 build=$2
    shift 2
    logged "$work/configure.log" cmake -G "$generator" -S "$sources" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$here/arm-none-eabi.cmake" -Ds3norm_DIR="$package_dir" "$@" ||
        fail "the project did not configure with $generator in $build:"$'\n'"$(cat "$work/configure.log")"
    program=$(sed -n 's/^-- s3norm program: //p' "$work/configure.log")
}

# Builds the targets given after the folder (all, where none is), at -j 32.
build() {
    local build=$1 target
    shift
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    logged "$work/build.log" cmake --build "$build" -j 32 "${targets[@]}" ||
        fail "building ${*:-all} in $build failed:"$'\n'"$(cat "$work/build.log")"
}

# The program converts the first file into the second, or the test fails.
convert() {
    local message
    message=$("$program" "$1" "$2" | tr -d '\r')
    [ "$message" = "Convert successful!" ] || fail "s3norm $1 $2 printed '$message'"
}

# The README's recipe by hand, beside each output, from the build's own ELF files: objcopy in the
# ELF file's folder, so that the S0 header that holds the path stays short, then s3norm; the
# merges are the boot loader's output and the application's records or output joined by cat.
manual_recipe() {
    local build=$1 program_name
    for program_name in boot app1 app2; do
        (cd "$build/$program_name" && arm-none-eabi-objcopy -O srec --srec-forceS3 --srec-len=32 \
            --change-addresses -0x08000000 "$program_name.elf" "$program_name.s19") ||
            fail "objcopy could not write the records of $build/$program_name/$program_name.elf"
        convert "$build/$program_name/$program_name.s19" \
            "$build/$program_name/$program_name.manual.s37"
    done
    cat "$build/boot/boot.manual.s37" "$build/app1/app1.s19" >"$build/app1/boot-and-app1.joined"
    convert "$build/app1/boot-and-app1.joined" "$build/app1/boot-and-app1.manual.s37"
    cat "$build/boot/boot.manual.s37" "$build/app2/app2.manual.s37" \
        >"$build/boot/boot-and-app2.joined"
    convert "$build/boot/boot-and-app2.joined" "$build/boot/boot-and-app2.manual.s37"
}

merged=(app1/boot-and-app1.s37 boot/boot-and-app2.s37)
quiet=(boot/boot.s37 app1/app1.s37 app2/app2.s37)
outputs=("${quiet[@]}" "${merged[@]}")

# The merges' summaries, which name each region's input, are in the log of a build that made them,
# and those of the QUIET steps are not; the merges' MAP files hold s3norm-map's reports.
expect_summaries() {
    local build=$1 output
    expect_said "$work/build.log" "the build in $build printed the merges' summaries" \
        "s3norm: $build/app1/boot-and-app1.s37: " "s3norm: $build/boot/boot-and-app2.s37: " \
        "of the 33554432 of the image" "0x00003FF0 to 0x00003FFF 16 bytes from $build/boot/boot.s37" \
        "bytes from the records of $build/app1/app1.elf" "bytes from $build/app2/app2.s37"
    for output in "${quiet[@]}"; do
        says "$work/build.log" "s3norm: $build/$output: " &&
            fail "the QUIET step of $output printed its summary:"$'\n'"$(cat "$work/build.log")"
    done
    for output in "${merged[@]}"; do
        expect_said "$build/${output%.s37}.map" "MAP wrote ${output%.s37}.map" \
            "$build/boot/boot.s37:" "0x00003FF0-0x00003FFF" "$build/$output:" "Convert successful!"
    done
}

# Each of the outputs given after the folder must equal the manual recipe's.
expect_manual_outputs() {
    local build=$1 output
    shift
    for output in "$@"; do
        cmp "$build/$output" "$build/${output%.s37}.manual.s37" ||
            fail "$build/$output is not what the README's recipe gives by hand"
    done
}

# When each file of the build was last written, to the nanosecond, one a line.
written() {
    local build=$1 file
    shift
    for file in "$@"; do echo "$file $(stat -c '%y' "$build/$file")"; done
}

# What a build remade: the files given after the folder whose time changed since before.
remade() {
    local build=$1 before=$2
    shift 2
    { diff <(echo "$before") <(written "$build" "$@") || true; } | sed -n 's/^> \([^ ]*\) .*/\1/p'
}

boot_chain=(boot/boot.elf boot/boot.s37 "${merged[@]}" app1/boot-and-app1.map
    boot/boot-and-app2.map)
others=(app1/app1.elf app2/app2.elf app1/app1.s37 app2/app2.s37)

for generator in "Unix Makefiles" Ninja; do
    for run in 1 2 3 4 5 6 7 8 9 10; do
        # Named after the run, so that a failure says which.
        rm -rf "$builds/$generator $((run - 1))"
        build="$builds/$generator $run"
        configure "$generator" "$build"
        build "$build"
        says "$work/build.log" "s3norm: warning" &&
            fail "the build with $generator warned:"$'\n'"$(cat "$work/build.log")"
        expect_summaries "$build"
        manual_recipe "$build"
        expect_manual_outputs "$build" "${outputs[@]}"
    done
    echo "merge_project: ten clean builds of the three folders with $generator at -j 32 are right"

    # Nothing changed: nothing runs, nothing is written.
    before=$(written "$build" "${boot_chain[@]}" "${others[@]}")
    build "$build"
    if [ "$generator" = Ninja ]; then
        grep -q '^ninja: no work to do\.$' "$work/build.log" ||
            fail "a build with nothing changed ran:"$'\n'"$(cat "$work/build.log")"
    elif grep '%\]' "$work/build.log" | grep -qv 'Built target'; then
        fail "a build with nothing changed ran:"$'\n'"$(cat "$work/build.log")"
    fi
    [ -z "$(remade "$build" "$before" "${boot_chain[@]}" "${others[@]}")" ] ||
        fail "a build with nothing changed wrote $(remade "$build" "$before" "${boot_chain[@]}")"

    # The boot loader's source touched: its chain and both merged images, and nothing else.
    touch "$sources/boot/boot.c"
    build "$build"
    changed=$(remade "$build" "$before" "${boot_chain[@]}" "${others[@]}")
    [ "$changed" = "$(printf '%s\n' "${boot_chain[@]}")" ] ||
        fail "touching boot/boot.c with $generator remade"$'\n'"$changed"$'\n'"instead of"$'\n'"$(printf '%s\n' "${boot_chain[@]}")"
    expect_manual_outputs "$build" "${outputs[@]}"

    # Each merge alone from nothing makes its inputs first, in its folder or in a later one.
    for target in s3norm_boot_and_app1_s37 s3norm_boot_and_app2_s37; do
        rm -rf "$build"
        configure "$generator" "$build"
        build "$build" "$target"
    done
    echo "merge_project: with $generator, the three folders' steps run in order and only when needed"
done

# The other inputs, in one build folder whose project is configured again for each.
build="$builds/other inputs"
configure Ninja "$build"
build "$build"
manual_recipe "$build"

# A vendor's boot loader in S1 records, as objcopy writes addresses below 64 KiB by default,
# with a header as short as a vendor's.
vendor="$files/boot_vendor.s19"
(cd "$files" && arm-none-eabi-objcopy -O srec --change-addresses -0x08000000 \
    "$build/boot/boot.elf" boot_vendor.s19)
if ! grep -q '^S1' "$vendor" || grep -q '^S[23]' "$vendor"; then
    fail "$vendor holds other than S1 data"
fi
configure Ninja "$build" "-DBOOT_LOADER_RECORDS=$vendor"
build "$build"
expect_said "$work/build.log" "the merges took a boot loader of S1 records" \
    "s3norm: $vendor holds data in S1 or S2 records" "bytes from $vendor"
expect_manual_outputs "$build" "${merged[@]}"
echo "merge_project: a boot loader of S1 records is merged whole"

# Boot loaders without data: each fails both merges, naming the file, and leaves no image.
printf '' >"$files/empty boot loader.s19"
grep '^S[09]' "$vendor" >"$files/header-only boot loader.s19"
for boot_loader in "$files/empty boot loader.s19" "$files/header-only boot loader.s19"; do
    configure Ninja "$build" "-DBOOT_LOADER_RECORDS=$boot_loader"
    for target in s3norm_boot_and_app1_s37 s3norm_boot_and_app2_s37; do
        if logged "$work/build.log" cmake --build "$build" --target "$target"; then
            fail "$target took $boot_loader, which holds no data"
        fi
        expect_said "$work/build.log" "$target failed" "s3norm: $boot_loader holds no data"
    done
    for output in "${merged[@]}"; do
        [ ! -e "$build/$output" ] || fail "a failed merge left $output behind"
    done
done
echo "merge_project: a boot loader without data fails the merges"

# The applications linked 256 bytes too low, over the 16 bytes at the end of the boot loader: the
# merges warn, naming both inputs, and the applications' records win, as the recipe by hand gives.
configure Ninja "$build" -DBOOT_LOADER_RECORDS= -DAPP_FLASH_ORIGIN=0x08003F00
build "$build"
overlaps=(
    "0x00003FF0 to 0x00003FFF (16 bytes) of the records of $build/app1/app1.elf overwrites $build/boot/boot.s37"
    "0x00003FF0 to 0x00003FFF (16 bytes) of $build/app2/app2.s37 overwrites $build/boot/boot.s37"
)
expect_said "$work/build.log" "merges of overlapping inputs warned" \
    "s3norm: warning: ${overlaps[0]}" "s3norm: warning: ${overlaps[1]}"
manual_recipe "$build"
expect_manual_outputs "$build" "${merged[@]}"
configure Ninja "$build" -DMERGE_OVERLAP=ERROR
targets=(s3norm_boot_and_app1_s37 s3norm_boot_and_app2_s37)
for index in 0 1; do
    if logged "$work/build.log" cmake --build "$build" --target "${targets[index]}"; then
        fail "${targets[index]} merged overlapping inputs with OVERLAP ERROR"
    fi
    expect_said "$work/build.log" "${targets[index]} failed for the overlap" "OVERLAP ERROR" \
        "s3norm: ${overlaps[index]}"
done
for output in "${merged[@]}"; do
    [ ! -e "$build/$output" ] || fail "a merge failed for its overlap left $output behind"
done
configure Ninja "$build" -DMERGE_OVERLAP=ALLOW
build "$build"
says "$work/build.log" "s3norm: warning" &&
    fail "OVERLAP ALLOW still warned:"$'\n'"$(cat "$work/build.log")"
echo "merge_project: overlaps warn, fail with OVERLAP ERROR, and pass with OVERLAP ALLOW"
echo "merge_project: the three folders' merges are right"
