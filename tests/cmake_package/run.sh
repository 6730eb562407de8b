#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks s3norm's installed CMake package as builds use it:
#   run.sh [--windows FOLDER] PREFIX...
# Each PREFIX, a folder that a download is unpacked or installed to, must give the package to
# find_package through CMAKE_PREFIX_PATH, with a program that joins and converts S-records. The
# package of the first is then used by a cross build of the Cortex-M program in firmware/, with
# Ninja and with Unix Makefiles, which finds it through s3norm_DIR as the toolchain file hides
# the build machine's packages: its outputs must equal the README's recipe for an ELF file
# linked at 0x08000000, byte for byte; a build with nothing changed must not run the steps, and
# one after a source is touched must; a faulty line or a Ctrl-Z in a merged input must fail the
# build with the message and leave no output; and S3NORM_EXECUTABLE must name the program used.
# Calls of the functions that are wrong must stop the configuration with their reason. With
# --windows, FOLDER is the unpacked Windows zip: its program must be refused as it is, and taken
# through S3NORM_EXECUTABLE as a wrapper that runs it under Wine, CR LF message and all.
# It needs cmake, ninja, arm-none-eabi-gcc and, with --windows, wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
windows=""
if [ "${1-}" = --windows ]; then
    windows=$(cd "$2" && pwd)
    shift 2
fi
[ $# -ge 1 ] || { echo "usage: run.sh [--windows FOLDER] PREFIX..." >&2; exit 2; }
prefixes=()
for prefix in "$@"; do prefixes+=("$(cd "$prefix" && pwd)"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Spaces in every path of the steps, and a build folder so deep that objcopy's S0 header, which
# holds the path of its output, would be longer than a line may be.
files="$work/inputs with spaces"
deep="$work/builds with spaces/of the firmware, deep enough for a header line too long to read"
mkdir -p "$files" "$deep"
# The firmware's sources too, where touching one changes nothing in the tree.
sources="$work/firmware sources"
cp -R "$here/firmware" "$sources"

fail() {
    echo "cmake_package: $*" >&2
    exit 1
}

# shellcheck source=log_checks.sh
source "$here/log_checks.sh"

# The inputs: a boot loader whose last line has no line feed and whose lines end in CR LF, and
# settings in CR LF lines; a record of the boot loader at 0 lies under the program's, which wins.
printf 'S30900000000AABBCCDD00\r\nS309000100000102030400' >"$files/boot.s19"
printf 'S3090001FC0011223344FF\r\n' >"$files/settings.s19"
printf 'S3090001FC0011223344FF\nthis is no S-record\n' >"$files/faulty settings.s19"
printf 'S309000100000102030400\n\032S3090001FC0011223344FF\n' >"$files/boot with ctrl-z.s19"
printf '\n' >"$work/line-feed"

# The host build through CMAKE_PREFIX_PATH=prefix, in folder, with more options after them.
configure_host() {
    local prefix=$1 folder=$2
    shift 2
    cmake -S "$here/host" -B "$folder" -DCMAKE_PREFIX_PATH="$prefix" "$@"
}

# The program that the package of the host build in folder names, from its configuration.
named_program() {
    sed -n 's/^-- s3norm program: //p' "$1"
}

# What the program converts the inputs to, joined as the README says: byte for byte, with a line
# feed where one's last line has none.
expected_join() {
    local program=$1 output=$2
    cat "$files/boot.s19" "$work/line-feed" "$files/settings.s19" >"$work/joined-input.s19"
    [ "$("$program" "$work/joined-input.s19" "$output")" = "Convert successful!" ] ||
        fail "$program did not convert the joined inputs"
}

index=0
for prefix in "${prefixes[@]}"; do
    index=$((index + 1))
    build="$work/host $index"
    logged "$work/host.log" configure_host "$prefix" "$build" \
        "-DINPUTS=$files/boot.s19;$files/settings.s19" ||
        fail "find_package found no usable package in $prefix:"$'\n'"$(cat "$work/host.log")"
    program=$(named_program "$work/host.log")
    case $program in
    "$prefix"/*) ;;
    *) fail "the package found in $prefix names the program '$program', which lies elsewhere" ;;
    esac
    logged "$work/build.log" cmake --build "$build" ||
        fail "the host build with $prefix failed:"$'\n'"$(cat "$work/build.log")"
    expected_join "$program" "$work/joined.expected"
    cmp "$build/joined.s37" "$work/joined.expected" ||
        fail "s3norm_normalize with the package of $prefix joined the inputs otherwise"
    if [ "$index" -eq 1 ]; then
        first_program=$program
        package_dir=$(sed -n 's/^s3norm_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
    fi
done
echo "cmake_package: find_package finds a working package in each of ${prefixes[*]}"

# A package of the same major version and at least the one asked for is taken, on any
# pointer size; the configuration refuses a program that does not run.
expect_configure_failure() {
    local what=$1 expected=$2
    shift 2
    rm -rf "$work/wrong"
    if logged "$work/wrong.log" configure_host "${prefixes[0]}" "$work/wrong" "$@"; then
        fail "$what: the configuration succeeded"
    fi
    says "$work/wrong.log" "$expected" ||
        fail "$what: the configuration failed without '$expected':"$'\n'"$(cat "$work/wrong.log")"
}
rm -rf "$work/version"
logged "$work/version.log" configure_host "${prefixes[0]}" "$work/version" -DWANTED_VERSION=1.0 \
    -DCMAKE_SIZEOF_VOID_P=4 "-DINPUTS=$files/boot.s19" ||
    fail "version 1.0 for a 32-bit build was refused:"$'\n'"$(cat "$work/version.log")"
expect_configure_failure "version 2" 'with requested version "2"' -DWANTED_VERSION=2
# The next minor version after the package's own, read from its version file.
version_file=$(find "${prefixes[0]}" -name s3norm-config-version.cmake | head -n 1)
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$version_file")
minor=${package_version#*.}
newer_version="${package_version%%.*}.$((${minor%%.*} + 1))"
expect_configure_failure "version $newer_version" "with requested version \"$newer_version\"" \
    -DWANTED_VERSION="$newer_version"
expect_configure_failure "a program that prints nothing" "S3NORM_EXECUTABLE" \
    -DS3NORM_EXECUTABLE=/bin/true
expect_configure_failure "a missing program" "$work/missing/s3norm does not exist" \
    "-DS3NORM_EXECUTABLE=$work/missing/s3norm"

# Names with a semicolon, which a list would split into files that exist, and with a backslash at
# the end or a lone square bracket, which would join them to the next name.
printf 'S30900000000AABBCCDD00\n' >"$files/semi"
printf 'S30900000000AABBCCDD00\n' >"$files/colon.s19"
cp "$files/settings.s19" "$files/semi;colon.s19"
cp "$files/settings.s19" "$files/back\\"
cp "$files/settings.s19" "$files/back"

# Wrong calls, each with what its message must say.
wrong_calls=(
    "s3norm_normalize(out.s37 \"$files/semi;colon.s19\")" "the name '$files/semi;colon.s19' holds a semicolon (;)"
    's3norm_normalize("semi;colon.s37" CMakeLists.txt)' "the name 'semi;colon.s37' holds a semicolon (;)"
    "s3norm_normalize(out.s37 \"$files/back\\\\\" \"$files/boot.s19\")" "the name '$files/back\\' ends in a backslash (\\)"
    "s3norm_normalize(out.s37 \"$files/[.s19\" \"$files/].s19\")" "the name '$files/[.s19' holds a square bracket ([ or ]) without its pair"
    "add_executable(app IMPORTED)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app BEFORE \"$files/semi;colon.s19\")" "the name '$files/semi;colon.s19' holds a semicolon (;)"
    's3norm_normalize(out.s37)' 'an output and at least one input are needed'
    's3norm_normalize(out.s37 CMakeLists.txt MAP out.s37)' 'MAP '"$work/wrong/out.s37"' is the output, which the report would overwrite'
    "s3norm_normalize(out.s37 \"$files/boot.s19\" MAP \"$files/boot.s19\")" "MAP $files/boot.s19 is an input, which the report would overwrite"
    's3norm_normalize(a.s37 CMakeLists.txt)
     s3norm_normalize(b.s37 CMakeLists.txt MAP a.s37)' "MAP $work/wrong/a.s37 is made by the step s3norm_a_s37 already"
    's3norm_normalize(b.s37 CMakeLists.txt MAP a.s37)
     s3norm_normalize(a.s37 CMakeLists.txt)' "$work/wrong/a.s37 is made by the step s3norm_b_s37 already"
    's3norm_normalize(out.s37 missing.s19)' "$here/host/missing.s19 does not exist and is not marked GENERATED"
    's3norm_normalize(out.s37 CMakeLists.txt DEPEND x)' 'unknown keyword DEPEND'
    's3norm_normalize(out.s37 CMakeLists.txt DEPENDS)' 'DEPENDS names no file'
    's3norm_normalize(out.s37 .)' 'is a folder, not a file'
    's3norm_add_srec_output(blinky.elf)' "there is no target 'blinky.elf'"
    'add_executable(app IMPORTED)
     s3norm_add_srec_output(app)' 'CMAKE_OBJCOPY is not set'
    'add_executable(app IMPORTED)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app OFFSET -0x08000000)' "unknown arguments 'OFFSET -0x08000000'"
    'add_executable(app IMPORTED)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app ADDRESS_OFFSET -08000000h)' 'ADDRESS_OFFSET -08000000h is no number'
    'add_executable(app IMPORTED)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app ADDRESS_OFFSET)' 'ADDRESS_OFFSET given no value'
    'add_executable(app IMPORTED)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app BEFORE missing.s19)' "$here/host/missing.s19 does not exist"
    'add_custom_target(app)
     set(CMAKE_OBJCOPY objcopy)
     s3norm_add_srec_output(app)' 'app is a UTILITY, not an executable'
)
for ((call = 0; call < ${#wrong_calls[@]}; call += 2)); do
    expect_configure_failure "${wrong_calls[call]}" "${wrong_calls[call + 1]}" \
        "-DWRONG_CALL=${wrong_calls[call]}"
done
echo "cmake_package: versions, programs and $((${#wrong_calls[@]} / 2)) wrong calls refused"

# Builds the host build, configured afresh with code in place of the join and the options after
# it; true when the build succeeded. Its log is $work/call.log.
build_call() {
    # In a file, since a value of -D ends at a line feed.
    local code=$1
    shift
    rm -rf "$work/call"
    printf '%s\n' "$code" >"$work/call.cmake"
    logged "$work/call.log" configure_host "${prefixes[0]}" "$work/call" \
        "-DCALL_FILE=$work/call.cmake" "$@" ||
        fail "'$code' did not configure:"$'\n'"$(cat "$work/call.log")"
    logged "$work/call.log" cmake --build "$work/call"
}

# A build of code that must fail with expected; the inputs must stay as they were.
expect_build_failure() {
    local code=$1 expected=$2
    shift 2
    if build_call "$code" "$@"; then
        fail "'$code' built instead of failing with '$expected'"
    fi
    says "$work/call.log" "$expected" ||
        fail "'$code' failed without '$expected':"$'\n'"$(cat "$work/call.log")"
}

# An input that is the output under another name is left as it was, and the step fails: through a
# link to its folder, named by a generator expression, and through a link at the output's name.
# Another hard link of the input is another name, which the step replaces, input kept.
cp "$files/boot.s19" "$files/fw.s19"
ln -s "$files" "$work/linked"
ln -s "$files/fw.s19" "$work/link to fw.s19"
# Older than the program, so that the output, where it is the input, is out of date.
touch -d '2001-01-01 00:00' "$files/fw.s19"
same_files=(
    "$work/linked/fw.s19" "$files/fw.s19"
    "$files/fw.s19" "\$<1:$work/linked/fw.s19>"
    "$work/link to fw.s19" "$files/fw.s19"
)
for ((same = 0; same < ${#same_files[@]}; same += 2)); do
    call="s3norm_normalize(\"${same_files[same]}\" \"${same_files[same + 1]}\")"
    expect_build_failure "$call" "which the step must not overwrite"
    cmp "$files/fw.s19" "$files/boot.s19" || fail "$call changed its input"
    [ -L "$work/link to fw.s19" ] || fail "$call removed the link to its input"
done
# Nor does MAP's report overwrite an input that it names under another name.
map_over_input="s3norm_normalize(out.s37 \"$files/fw.s19\" MAP \"$work/linked/fw.s19\")"
expect_build_failure "$map_over_input" "which the report must not overwrite"
cmp "$files/fw.s19" "$files/boot.s19" || fail "$map_over_input changed its input"
ln "$files/fw.s19" "$work/hard-linked fw.s19"
build_call "s3norm_normalize(\"$work/hard-linked fw.s19\" \"$files/fw.s19\")" ||
    fail "a step into a hard link of its input failed:"$'\n'"$(cat "$work/call.log")"
cmp "$files/fw.s19" "$files/boot.s19" || fail "a step into a hard link of its input changed it"

# A FIFO, and as root a device, named as the output stay, and get the records.
expected_join "$first_program" "$work/joined.expected"
"$first_program" "$files/boot.s19" "$work/boot.expected" >/dev/null
special_outputs=("$work/output fifo")
mkfifo "$work/output fifo"
if [ "$(id -u)" -eq 0 ]; then
    mknod "$work/output device" c 1 3
    special_outputs+=("$work/output device")
fi
# Older than the program, so that the steps run.
touch -d '2001-01-01 00:00' "${special_outputs[@]}"
for special in "${special_outputs[@]}"; do
    reader=""
    if [ -p "$special" ]; then
        timeout 120 cat "$special" >"$work/read from fifo" &
        reader=$!
    fi
    if ! build_call "s3norm_normalize(\"$special\" \"$files/boot.s19\")"; then
        [ -z "$reader" ] || kill "$reader"
        fail "a step into $special failed:"$'\n'"$(cat "$work/call.log")"
    fi
    if [ -n "$reader" ]; then
        wait "$reader"
        cmp "$work/read from fifo" "$work/boot.expected" || fail "the FIFO did not get the records"
    fi
    [ -p "$special" ] || [ -c "$special" ] || fail "the step replaced $special with a file"
done

# A program that reports success and writes nothing fails the step, and what depends on it waits.
silent="$work/silent s3norm"
printf '#!/bin/sh\n[ $# -eq 2 ] || exec "%s"\necho "Convert successful!"\n' "$first_program" \
    >"$silent"
chmod +x "$silent"
expect_build_failure "s3norm_normalize(out.s37 \"$files/boot.s19\")
    add_custom_target(after ALL COMMAND \${CMAKE_COMMAND} -E touch after-ran)
    add_dependencies(after s3norm_out_s37)" "printed 'Convert successful!' but wrote no" \
    "-DS3NORM_EXECUTABLE=$silent"
[ ! -e "$work/call/after-ran" ] || fail "a target after a step that wrote nothing ran"

# An output whose name is as long as a name may be, joined from two inputs; the step leaves no
# file of its own.
long_name=$(printf 'l%.0s' $(seq 246)).s37
build_call "s3norm_normalize($long_name \"$files/boot.s19\" \"$files/settings.s19\")" ||
    fail "a step with an output of ${#long_name} bytes failed:"$'\n'"$(cat "$work/call.log")"
cmp "$work/call/$long_name" "$work/joined.expected" || fail "the long output is not the join"
! ls -A "$work/call" | grep -q '^\.s3norm-' || fail "the step left its files in $work/call"
# An empty file left at the output's name, such as by a run that was killed, is the step's to
# replace, also where its path is too long or not ASCII enough for an archive's plain header.
for empty_name in "output ü.s37" "$(printf 'e%.0s' $(seq 120)).s37"; do
    : >"$work/$empty_name"
    touch -d '2001-01-01 00:00' "$work/$empty_name"
    build_call "s3norm_normalize(\"$work/$empty_name\" \"$files/boot.s19\")" ||
        fail "a step into the empty file $empty_name failed:"$'\n'"$(cat "$work/call.log")"
    cmp "$work/$empty_name" "$work/boot.expected" || fail "the empty $empty_name did not get the records"
done
echo "cmake_package: steps keep their inputs and devices, check their output, take long names"

# An S-record of type (1, 2 or 3) at address, in the hexadecimal digits of its type's width, with
# the data's digits, and its checksum, which objcopy checks.
record() {
    local type=$1 address=$2 data=$3 fields sum=0 index
    fields=$(printf '%02X' $(((${#address} + ${#data}) / 2 + 1)))$address$data
    for ((index = 0; index < ${#fields}; index += 2)); do
        sum=$((sum + 16#${fields:index:2}))
    done
    printf 'S%s%s%02X' "$type" "$fields" $((255 - sum % 256))
}

# What s3norm-map finds in the inputs decides the step: a vendor's boot loader in S1 records is
# rewritten as S3 records, as the README's recipe does, and merged.
printf '%s\r\n%s\r\n' "$(record 1 0000 00112233445566778899AABBCCDDEEFF)" \
    "$(record 1 0010 0102030405060708)" >"$files/vendor boot.s19"
printf '%s\n' "$(record 3 00000100 CAFEBABE)" >"$files/app.s19"
objcopy -I srec -O srec --srec-forceS3 --srec-len=32 "$files/vendor boot.s19" "$work/vendor.s19"
sed '/^S0/d' "$work/vendor.s19" | cat - "$files/app.s19" >"$work/vendor-and-app.s19"
"$first_program" "$work/vendor-and-app.s19" "$work/vendor-and-app.expected" >/dev/null
vendor_call="s3norm_normalize(out.s37 \"$files/vendor boot.s19\" \"$files/app.s19\")"
build_call "set(CMAKE_OBJCOPY objcopy)
    $vendor_call" || fail "the S1 boot loader did not merge:"$'\n'"$(cat "$work/call.log")"
says "$work/call.log" "s3norm: $files/vendor boot.s19 holds data in S1 or S2 records, which s3norm passes over: rewritten as S3 records at the same addresses with objcopy" ||
    fail "the step did not say that it rewrote the S1 records:"$'\n'"$(cat "$work/call.log")"
cmp "$work/call/out.s37" "$work/vendor-and-app.expected" ||
    fail "the S1 boot loader merged otherwise than the README's recipe"
grep -q '^S3150000000000112233' "$work/call/out.s37" || fail "the S1 boot loader is not in the image"
expect_build_failure "$vendor_call" "s3norm: $files/vendor boot.s19 holds data in S1 or S2 records, which s3norm passes over, and no objcopy is known"

# An input without data fails, empty or with a header alone.
: >"$files/empty.s19"
printf 'S00600004844521B\n' >"$files/header.s19"
for nothing in empty header; do
    expect_build_failure "s3norm_normalize(out.s37 \"$files/$nothing.s19\" \"$files/app.s19\")" \
        "s3norm: $files/$nothing.s19 holds no data"
done

# Overlaps are named, refused with OVERLAP ERROR and left unsaid with OVERLAP ALLOW; a success
# says what ended up where, unless QUIET, and MAP writes s3norm-map's report.
printf '%s\n' "$(record 3 00000000 0011223344556677)" >"$files/lower.s19"
printf '%s\n' "$(record 3 00000004 8899AABB)" >"$files/upper.s19"
overlapping="out.s37 \"$files/lower.s19\" \"$files/upper.s19\""
overlap="s3norm: warning: 0x00000004 to 0x00000007 (4 bytes) of $files/upper.s19 overwrites $files/lower.s19"
build_call "s3norm_normalize($overlapping MAP report.txt)" ||
    fail "overlapping inputs failed:"$'\n'"$(cat "$work/call.log")"
says "$work/call.log" "$overlap" || fail "the overlap was not named:"$'\n'"$(cat "$work/call.log")"
says "$work/call.log" "s3norm: $work/call/out.s37: 8 bytes of the 33554432 of the image (0.00%)" &&
    says "$work/call.log" "s3norm: 0x00000000 to 0x00000007 8 bytes from $files/lower.s19" ||
    fail "the step did not sum up its output:"$'\n'"$(cat "$work/call.log")"
grep -qF "s3norm-map's report of the inputs of $work/call/out.s37" "$work/call/report.txt" &&
    grep -qF "s3norm-map's report of $work/call/out.s37:" "$work/call/report.txt" &&
    grep -qF "$files/upper.s19 overwrites $files/lower.s19" "$work/call/report.txt" ||
    fail "MAP did not write s3norm-map's report: $(cat "$work/call/report.txt")"
expect_build_failure "s3norm_normalize($overlapping OVERLAP ERROR)" "which OVERLAP ERROR refuses: s3norm: 0x00000004 to 0x00000007 (4 bytes) of $files/upper.s19 overwrites"
# A failed step leaves no report of an earlier run beside it.
build_call "s3norm_normalize($overlapping MAP \"$work/report.txt\")" ||
    fail "overlapping inputs with MAP failed:"$'\n'"$(cat "$work/call.log")"
expect_build_failure "s3norm_normalize($overlapping OVERLAP ERROR MAP \"$work/report.txt\")" \
    "which OVERLAP ERROR refuses"
[ ! -e "$work/report.txt" ] || fail "a failed step left the report of an earlier run"
# MAP naming a folder fails the step before it converts, leaving nothing behind.
mkdir -p "$work/report folder"
expect_build_failure "s3norm_normalize($overlapping MAP \"$work/report folder\")" \
    "is a folder, where the report cannot be written"
[ ! -e "$work/call/out.s37" ] || fail "a step whose MAP is a folder left its output"
build_call "s3norm_normalize($overlapping OVERLAP ALLOW QUIET)" ||
    fail "OVERLAP ALLOW failed:"$'\n'"$(cat "$work/call.log")"
! says "$work/call.log" "s3norm: warning:" && ! says "$work/call.log" "of the image" ||
    fail "OVERLAP ALLOW QUIET still spoke:"$'\n'"$(cat "$work/call.log")"

# Out of range: the offset that moves the data down to 0, and what stays outside even then.
printf '%s\n' "$(record 3 08000000 00112233)" >"$files/flash.s19"
printf '%s\n%s\n' "$(record 3 08000010 00112233)" "$(record 3 20000000 44556677)" \
    >"$files/flash and ram.s19"
expect_build_failure "s3norm_normalize(out.s37 \"$files/flash.s19\")" "s3norm: S-record out of range! (converting $files/flash.s19 into $work/call/out.s37) s3norm: the inputs' data lie from 0x08000000 to 0x08000003; the image holds 0x00000000 to 0x01FFFFFF s3norm: objcopy -I srec -O srec --srec-forceS3 --srec-len=32 --change-addresses -0x08000000 moves $files/flash.s19 from its lowest address to 0"
expect_build_failure "s3norm_normalize(out.s37 \"$files/flash and ram.s19\")" "s3norm: 0x20000000 to 0x20000003 of $files/flash and ram.s19 stays outside even then"
echo "cmake_package: steps rewrite S1 records, refuse empty inputs, name overlaps and what to do"

# A step's inputs made by other steps: in a folder configured after the consumer's, and in the
# producer's own folder by a call before the producer's; ten clean builds at -j 16 with each
# generator, every one right.
ordering="$work/ordering"
mkdir -p "$ordering/consumer" "$ordering/producer"
printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(ordering NONE)' \
    'find_package(s3norm 1.3 CONFIG REQUIRED)' 'add_subdirectory(consumer)' \
    'add_subdirectory(producer)' >"$ordering/CMakeLists.txt"
printf '%s\n' 's3norm_normalize(merged.s37 ${CMAKE_BINARY_DIR}/producer/boot.s37 ${SETTINGS} QUIET)' \
    >"$ordering/consumer/CMakeLists.txt"
printf '%s\n' 's3norm_normalize(both.s37 boot.s37 ${SETTINGS} QUIET)' \
    's3norm_normalize(boot.s37 ${BOOT_LOADER} QUIET)' >"$ordering/producer/CMakeLists.txt"
cat "$work/boot.expected" "$files/settings.s19" >"$work/boot-then-settings.s19"
"$first_program" "$work/boot-then-settings.s19" "$work/boot-then-settings.expected" >/dev/null
for generator in "Unix Makefiles" Ninja; do
    for run in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$work/ordered"
        logged "$work/ordered.log" cmake -G "$generator" -S "$ordering" -B "$work/ordered" \
            -DCMAKE_PREFIX_PATH="${prefixes[0]}" "-DBOOT_LOADER=$files/boot.s19" \
            "-DSETTINGS=$files/settings.s19" ||
            fail "the ordered steps did not configure:"$'\n'"$(cat "$work/ordered.log")"
        logged "$work/ordered.log" cmake --build "$work/ordered" -j 16 ||
            fail "clean build $run with $generator of the ordered steps failed:"$'\n'"$(cat "$work/ordered.log")"
        for made in consumer/merged.s37 producer/both.s37; do
            cmp "$work/ordered/$made" "$work/boot-then-settings.expected" ||
                fail "clean build $run with $generator made $made otherwise"
        done
    done
done
echo "cmake_package: steps are ordered after the steps that make their inputs, in any folder"

# The README's recipe for an ELF file linked at the flash base, in the build folder.
manual_recipe() {
    local build=$1 program=$2
    (cd "$build" && arm-none-eabi-objcopy -O srec --srec-forceS3 --srec-len=32 \
        --change-addresses -0x08000000 blinky.elf firmware.s19 &&
        "$program" firmware.s19 blinky.manual.s37 >message.txt) ||
        fail "the README's recipe failed in $build"
    [ "$(tr -d '\r' <"$build/message.txt")" = "Convert successful!" ] ||
        fail "the README's recipe printed $(cat "$build/message.txt")"
    cat "$files/boot.s19" "$work/line-feed" "$build/firmware.s19" "$files/settings.s19" \
        >"$build/merged-input.s19"
    "$program" "$build/merged-input.s19" "$build/merged.manual.s37" >/dev/null
    "$program" "$work/joined-input.s19" "$build/boot-and-settings.manual.s37" >/dev/null
}

outputs=(blinky.s37 merged.s37 boot-and-settings.s37)

# When each output was last written, to the nanosecond.
written() {
    local build=$1 output
    for output in "${outputs[@]}"; do stat -c '%y' "$build/$output"; done
}

configure_firmware() {
    local generator=$1 build=$2 package=$3
    shift 3
    cmake -G "$generator" -S "$sources" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$here/arm-none-eabi.cmake" -Ds3norm_DIR="$package" \
        "-DBOOT_LOADER=$files/boot.s19" "-DSETTINGS=$files/settings.s19" "$@"
}

# Builds all.
build_firmware() {
    logged "$work/build.log" cmake --build "$1" ||
        fail "the build in $1 failed:"$'\n'"$(cat "$work/build.log")"
}

# Builds each target that makes one of the merged outputs, which must fail with each expected text
# in its output and leave no output behind; the program's own output stays.
expect_merges_to_fail() {
    local build=$1 target expected
    shift
    for target in s3norm_merged_s37 boot_and_settings; do
        if logged "$work/build.log" cmake --build "$build" --target "$target"; then
            fail "building $target in $build succeeded instead of failing with '$1'"
        fi
        for expected in "$@"; do
            says "$work/build.log" "$expected" ||
                fail "building $target failed without '$expected':"$'\n'"$(cat "$work/build.log")"
        done
    done
    for output in merged.s37 boot-and-settings.s37; do
        [ ! -e "$build/$output" ] || fail "a failed build in $build left $output behind"
    done
    [ -e "$build/blinky.s37" ] || fail "a failed merge in $build removed blinky.s37"
}

# Every output must be what the manual recipe gives, with the line end given.
expect_manual_outputs() {
    local build=$1 line_end=$2 output
    for output in "${outputs[@]}"; do
        if [ -n "$line_end" ]; then
            [ "$(cat "$build/$output")" = "$(sed 's/$/\r/' "$build/${output%.s37}.manual.s37")" ] ||
                fail "$build/$output is not the manual recipe's output with CR LF"
        else
            cmp "$build/$output" "$build/${output%.s37}.manual.s37" ||
                fail "$build/$output is not the manual recipe's output"
        fi
    done
}

for generator in Ninja "Unix Makefiles"; do
    build="$deep/$generator"
    logged "$work/configure.log" configure_firmware "$generator" "$build" "$package_dir" \
        "-DLONG_OUTPUT=$long_name" ||
        fail "the cross build with $generator did not configure:"$'\n'"$(cat "$work/configure.log")"
    build_firmware "$build"
    manual_recipe "$build" "$first_program"
    expect_manual_outputs "$build" ""
    cmp "$build/$long_name" "$build/merged.manual.s37" ||
        fail "the merge into an output of ${#long_name} bytes is not the manual recipe's"

    before=$(written "$build")
    build_firmware "$build"
    grep -q 'Normalising' "$work/build.log" &&
        fail "a build with $generator with nothing changed ran a step:"$'\n'"$(cat "$work/build.log")"
    [ "$(written "$build")" = "$before" ] || fail "a build with nothing changed wrote an output"
    touch "$sources/main.c"
    build_firmware "$build"
    grep -q 'Normalising .*/blinky.s37' "$work/build.log" ||
        fail "a build with $generator after main.c was touched did not convert the program"
    [ "$(written "$build" | head -n 1)" != "$(head -n 1 <<<"$before")" ] ||
        fail "a build after main.c was touched left blinky.s37 as it was"

    # A faulty line in the settings, then a Ctrl-Z in the boot loader: no output is left.
    logged "$work/configure.log" configure_firmware "$generator" "$build" "$package_dir" \
        "-DSETTINGS=$files/faulty settings.s19" || fail "the faulty settings did not configure"
    expect_merges_to_fail "$build" "s3norm: Unknown s-record format! (converting $files/boot.s19, " \
        "s3norm: s3norm-map: $files/faulty settings.s19:2: the line does not start with S"
    logged "$work/configure.log" configure_firmware "$generator" "$build" "$package_dir" \
        "-DBOOT_LOADER=$files/boot with ctrl-z.s19" || fail "the boot loader did not configure"
    expect_merges_to_fail "$build" "$files/boot with ctrl-z.s19 holds a Ctrl-Z (0x1A) at offset 23, which ends the input: the records after it, and those of the files after it, would be lost"

    # The program where it is linked, above the image: the step says which offset moves it.
    logged "$work/configure.log" configure_firmware "$generator" "$build" "$package_dir" \
        -DUNMOVED=ON || fail "unmoved.s37 did not configure"
    if logged "$work/build.log" cmake --build "$build" --target s3norm_unmoved_s37; then
        fail "the program's records where it is linked, at 0x08000000, converted"
    fi
    says "$work/build.log" "s3norm: S-record out of range! (converting the records of $build/blinky.elf into $build/unmoved.s37)" &&
        says "$work/build.log" "s3norm: ADDRESS_OFFSET -0x08000000 moves the records of $build/blinky.elf from its lowest address to 0" ||
        fail "the out-of-range program failed without the way out:"$'\n'"$(cat "$work/build.log")"

    # Another program, which the steps must run, and again when it changes.
    wrapper="$work/logging s3norm"
    printf '#!/bin/sh\necho "$@" >>"%s.log"\nexec "%s" "$@"\n' "$wrapper" "$first_program" \
        >"$wrapper"
    chmod +x "$wrapper"
    rm -f "$wrapper.log"
    logged "$work/configure.log" configure_firmware "$generator" "$build" "$package_dir" \
        "-DS3NORM_EXECUTABLE=$wrapper" -DUNMOVED=OFF || fail "S3NORM_EXECUTABLE did not configure"
    build_firmware "$build"
    expect_manual_outputs "$build" ""
    [ "$(grep -c '\.s37$' "$wrapper.log")" -eq 4 ] ||
        fail "S3NORM_EXECUTABLE did not convert the four outputs: $(cat "$wrapper.log")"
    echo "cmake_package: the cross build with $generator is right"
done

if [ -n "$windows" ]; then
    export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
    runner=$source_root/cmake/run-under-wine.sh
    # Started apart from the pipes of the steps, which Wine's session would hold open.
    sh "$runner" "$WINEPREFIX" cmd /c exit 0 </dev/null >/dev/null 2>&1
    wine_wrapper="$work/s3norm under wine"
    printf '#!/bin/sh\nexec sh "%s" "%s" "%s" "$@"\n' "$runner" "$WINEPREFIX" \
        "$windows/s3norm.exe" >"$wine_wrapper"
    wine_map_wrapper="$work/s3norm-map under wine"
    printf '#!/bin/sh\nexec sh "%s" "%s" "%s" "$@"\n' "$runner" "$WINEPREFIX" \
        "$windows/s3norm-map.exe" >"$wine_map_wrapper"
    chmod +x "$wine_wrapper" "$wine_map_wrapper"

    # The program of the zip does not run here by itself, and the package says what to do.
    rm -rf "$work/wrong"
    if logged "$work/wrong.log" configure_host "$windows" "$work/wrong"; then
        fail "the package of the Windows zip took s3norm.exe, which cannot run here"
    fi
    says "$work/wrong.log" "S3NORM_EXECUTABLE" ||
        fail "the Windows zip's package refused s3norm.exe without naming S3NORM_EXECUTABLE:"$'\n'"$(cat "$work/wrong.log")"
    rm -rf "$work/wrong"
    if logged "$work/wrong.log" configure_host "$windows" "$work/wrong" \
        "-DS3NORM_EXECUTABLE=$wine_wrapper"; then
        fail "the package of the Windows zip took s3norm-map.exe, which cannot run here"
    fi
    says "$work/wrong.log" "S3NORM_MAP_EXECUTABLE" ||
        fail "the Windows zip's package refused s3norm-map.exe without naming S3NORM_MAP_EXECUTABLE:"$'\n'"$(cat "$work/wrong.log")"
    build="$work/host windows"
    logged "$work/host.log" configure_host "$windows" "$build" "-DS3NORM_EXECUTABLE=$wine_wrapper" \
        "-DS3NORM_MAP_EXECUTABLE=$wine_map_wrapper" "-DINPUTS=$files/boot.s19;$files/settings.s19" ||
        fail "the Windows zip's package with Wine did not configure:"$'\n'"$(cat "$work/host.log")"
    build_firmware "$build"
    [ "$(cat "$build/joined.s37")" = "$(sed 's/$/\r/' "$work/joined.expected")" ] ||
        fail "the Windows program joined the inputs otherwise"

    build="$deep/windows"
    logged "$work/configure.log" configure_firmware Ninja "$build" "$windows/cmake" \
        "-DS3NORM_EXECUTABLE=$wine_wrapper" "-DS3NORM_MAP_EXECUTABLE=$wine_map_wrapper" \
        "-DLONG_OUTPUT=$long_name" ||
        fail "the cross build with the Windows program did not configure:"$'\n'"$(cat "$work/configure.log")"
    build_firmware "$build"
    manual_recipe "$build" "$first_program"
    expect_manual_outputs "$build" $'\r'
    wineserver -k || true
    echo "cmake_package: the Windows program under Wine converts through the package"
fi
echo "cmake_package: the package is right"
