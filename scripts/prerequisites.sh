#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian or Ubuntu packages that parts of the build need, where they are missing:
#   prerequisites.sh GROUP...
# Every target of the Makefile and CI call it, so that a machine with only git and make is enough.
set -eu

usage="usage: prerequisites.sh GROUP... (build test clang fuzz windows arm64 bench package"
usage="$usage lint-package package-windows package-static cmake-package lint-man checks man)"

# The packages of one group, by Debian's names. The compiler brings binutils, whose objcopy the
# tests of the input recipes and the benchmark use; it is named where it is used all the same.
packages_of() {
    case $1 in
    build) echo g++ cmake make ;;
    test) echo g++ cmake make libgtest-dev binutils util-linux acl attr python3 meson ninja-build ;;
    fuzz) echo clang libclang-rt-dev cmake make ;;
    clang) echo clang libc++-dev libc++abi-dev googletest cmake make ;;
    windows) echo cmake make g++-mingw-w64-x86-64 googletest wine wine64 ;;
    arm64) echo cmake make g++-aarch64-linux-gnu googletest qemu-user acl attr ;;
    bench) echo g++ cmake make python3 time binutils ;;
    package) echo g++ cmake make dpkg-dev file ;;
    lint-package) echo lintian ;;
    package-windows) echo cmake make g++-mingw-w64-x86-64 mandoc ;;
    package-static) echo g++ cmake make g++-aarch64-linux-gnu binutils ;;
    cmake-package) echo g++ cmake make ninja-build gcc-arm-none-eabi binutils ;;
    lint-man) echo mandoc groff-base ;;
    checks) echo clang-format-14 clang-tidy-14 python3 ;;
    man) echo man-db ;;
    *) return 1 ;;
    esac
}

# Installed without what they recommend: qemu-user's binfmt hooks are not needed, since the tests
# start the emulator by name, and a container may refuse to register them.
without_recommends() {
    case $1 in
    qemu-user) return 0 ;;
    *) return 1 ;;
    esac
}

# Everything goes to standard error, so that the output of the target that runs this stays its own.
say() {
    echo "s3norm prerequisites: $*" >&2
}

[ $# -gt 0 ] || { say "$usage"; exit 2; }
wanted=""
for group in "$@"; do
    packages=$(packages_of "$group") || { say "unknown group '$group'; $usage"; exit 2; }
    for package in $packages; do
        case " $wanted " in
        *" $package "*) ;;
        *) wanted="$wanted $package" ;;
        esac
    done
done
wanted=${wanted# }

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    # Other systems name these differently and may well have them; the build says what it lacks.
    say "not a Debian-like system, so nothing is installed; make sure you have the equivalents of: $wanted"
    exit 0
fi

missing=""
for package in $wanted; do
    case $(dpkg-query -W -f '${db:Status-Abbrev}' "$package" 2>/dev/null || true) in
    ii*) ;;
    *) missing="$missing $package" ;;
    esac
done
missing=${missing# }
[ -n "$missing" ] || exit 0

instead="as root, run: apt-get update && apt-get install -y $missing"
if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    say "missing $missing, and without root or sudo they cannot be installed; $instead"
    exit 1
fi

plain=""
bare=""
for package in $missing; do
    if without_recommends "$package"; then bare="$bare $package"; else plain="$plain $package"; fi
done

# apt-get in English, whatever the locale, since its lines are read below.
apt_get() {
    $as_root env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get "$@"
}

# Says "WORDS COUNT of TOTAL (P% done): PACKAGE" for dpkg's status line
# "pmstatus:PACKAGE:P:STEP PACKAGE (ARCH)" of the step STEP.
say_package_step() {
    name=${5##*:$4 }
    percent=${5%%:$4 *}
    percent=${percent##*:}
    say "$1 $2 of $3 (${percent%%.*}% done): ${name%% (*}"
}

# Reads apt-get's output and its status lines (APT::Status-Fd) and says one line for each
# package fetched, unpacked and set up, with how far the whole install has got, so that minutes
# of downloads show what they are for and a CI log stays short. Every line also goes to the log.
show_progress() {
    fetch_total=$1 fetch_size=$2 install_total=$3
    fetched=0 unpacked=0 set_up=0 fetched_percent=0
    set -f
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case $line in
        dlstatus:*)
            fetched_percent=${line#dlstatus:*:}
            fetched_percent=${fetched_percent%%[.:]*}
            ;;
        Get:*)
            fetched=$((fetched + 1))
            # Get:N SITE SUITE/SECTION ARCH PACKAGE ARCH VERSION [SIZE]
            set -- $line
            bracketed=${line##*[}
            say "fetching $fetched of $fetch_total ($fetched_percent% of $fetch_size): ${5-?}, ${bracketed%]}"
            ;;
        Fetched\ *) say "f${line#F}" ;;
        pmstatus:*:Unpacking\ *)
            unpacked=$((unpacked + 1))
            say_package_step unpacking "$unpacked" "$install_total" Unpacking "$line"
            ;;
        pmstatus:*:Installed\ *)
            set_up=$((set_up + 1))
            say_package_step "set up" "$set_up" "$install_total" Installed "$line"
            ;;
        esac
    done
    set +f
}

# Installs the packages given after the options, unless there are none, saying first how many
# there are with what they pull in and how much is to be fetched, then how far it has got.
install() {
    options=$1
    shift
    [ $# -ne 0 ] || return 0
    # What is to be fetched, one file a line with its size in bytes, and what is to be installed.
    uris=$(apt_get install -qq --print-uris $options "$@" 2>>"$log") || return 1
    bytes=0
    files=0
    set -f
    for size in $(printf '%s\n' "$uris" | sed -n "s/^'[^']*' [^ ]* \([0-9]*\) .*/\1/p"); do
        bytes=$((bytes + size))
        files=$((files + 1))
    done
    set +f
    if [ "$bytes" -ge "$BYTES_PER_MB" ]; then
        size="$(((bytes + BYTES_PER_MB / 2) / BYTES_PER_MB)) MB"
    else
        size="$(((bytes + BYTES_PER_KB / 2) / BYTES_PER_KB)) kB"
    fi
    packages=$(apt_get install -s $options "$@" 2>>"$log" | grep -c '^Inst ') || true
    say "$packages packages to install with what they need, $files of them to fetch ($size)"
    status=$(mktemp)
    { apt_get install -y -q -o Dpkg::Progress-Fancy=0 -o APT::Status-Fd=1 $options "$@" 2>>"$log"
      echo $? >"$status"; } | show_progress "$files" "$size" "$packages"
    result=$(cat "$status")
    rm -f "$status"
    [ "$result" -eq 0 ]
}

BYTES_PER_KB=1000
BYTES_PER_MB=1000000
say "installing $missing${as_root:+ with sudo}"
log=$(mktemp)
say "updating the package lists"
if apt_get update -qq >>"$log" 2>&1 && install "" $plain && install --no-install-recommends $bare
then
    rm -f "$log"
    say "installed $missing"
else
    tail -n 5 "$log" >&2
    rm -f "$log"
    say "installing $missing failed (see above); $instead"
    exit 1
fi
