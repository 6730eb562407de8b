#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the downloads that make release put in DIST_DIR, as a user gets them:
#   check-downloads.sh DIST_DIR VERSION
# their sums; the Debian package's contents and lintian's verdict; the Windows zip's contents and
# its program, unpacked and run under Wine; the static tarballs' contents and their programs,
# the x86-64 one in an empty root (chroot, so as root) and the ARM one under qemu-aarch64 with no
# tree of libraries (-L) for it. Each program converts the sample file as the Linux build does,
# and each s3norm-map beside it maps the sample as the Linux build's does.
# Last, the CMake package, as cmake --install lays it out and as the Debian package, the x86-64
# tarball and the zip hold it, goes through tests/cmake_package/run.sh, and the Debian package's
# through the three folders of tests/cmake_package/merge_project.sh.
set -euo pipefail
dist=$(cd "$1" && pwd)
version=$2
source=$(pwd)
sample=$source/examples/sample.s19
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-downloads: $*" >&2
    exit 1
}

# The names listed, one a line, must be exactly the expected ones.
expect_entries() {
    local what=$1 listed=$2
    shift 2
    local expected
    expected=$(printf '%s\n' "$@" | sort)
    [ "$(sort <<<"$listed")" = "$expected" ] ||
        fail "$what holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"
}

# What the Linux build writes for the sample, with the given line end.
build/s3norm "$sample" "$work/expected.s19" >/dev/null
expected_with_crlf=$(sed 's/$/\r/' "$work/expected.s19")
# What the Linux build's s3norm-map reports for the sample, named as given.
(cd "$source/examples" && "$source/build/s3norm-map" --json sample.s19) >"$work/expected-map.json"

# A map of the sample that a program gave, with the given line end, must be the Linux build's.
expect_map() {
    local what=$1 report=$2 line_end=$3
    [ "$report" = "$(sed "s/\$/$line_end/" "$work/expected-map.json")" ] ||
        fail "$what mapped the sample as"$'\n'"$report"
}

# The converted sample and the message that a program gave must be right.
expect_conversion() {
    local what=$1 message=$2 output=$3 line_end=$4
    [ "$message" = "Convert successful!$line_end" ] || fail "$what printed '$message'"
    if [ -n "$line_end" ]; then
        [ "$(cat "$output")" = "$expected_with_crlf" ] || fail "$what wrote other records"
    else
        cmp "$output" "$work/expected.s19" || fail "$what wrote other records"
    fi
}

cd "$dist"
expect_entries "$dist" "$(ls)" SHA256SUMS "s3norm_${version}_amd64.deb" \
    "s3norm-$version-win64.zip" "s3norm-$version-linux-x86_64.tar.gz" \
    "s3norm-$version-linux-aarch64.tar.gz"
sha256sum --check --strict SHA256SUMS

deb=s3norm_${version}_amd64.deb
# The files of the CMake package, in the folder named first.
package_files() {
    local folder=$1 file
    for file in s3norm-config.cmake s3norm-config-version.cmake s3norm-functions.cmake \
        s3norm-step.cmake; do
        echo "$folder/$file"
    done
}
mapfile -t deb_package < <(package_files ./usr/lib/cmake/s3norm)
expect_entries "$deb" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}')" \
    ./usr/bin/s3norm ./usr/bin/s3norm-map ./usr/share/man/man1/s3norm.1.gz \
    ./usr/share/man/man1/s3norm-map.1.gz ./usr/share/doc/s3norm/README.md \
    ./usr/share/doc/s3norm/changelog.gz ./usr/share/doc/s3norm/copyright "${deb_package[@]}"
lintian --fail-on error,warning "$deb"
dpkg-deb --extract "$deb" "$work/deb"
for program in s3norm s3norm-map; do
    if readelf -SW "$work/deb/usr/bin/$program" | grep -Eq ' \.(symtab|comment) '; then
        fail "$deb holds a program that is not stripped or keeps its .comment section: $program"
    fi
done
expect_map "$deb's s3norm-map" "$(cd "$source/examples" && "$work/deb/usr/bin/s3norm-map" \
    --json sample.s19)" ""

zip=s3norm-$version-win64.zip
top=s3norm-$version-win64
mapfile -t zip_package < <(package_files "$top/cmake")
expect_entries "$zip" "$(cmake -E tar tf "$zip" | grep -v '/$')" "$top/s3norm.exe" \
    "$top/s3norm-map.exe" "$top/README.md" "$top/LICENSE" "$top/CHANGELOG.md" "$top/s3norm.html" \
    "$top/s3norm-map.html" "${zip_package[@]}"
(cd "$work" && cmake -E tar xf "$dist/$zip")
exe=$work/$top/s3norm.exe
# The version resource holds its strings in UTF-16, the manifest in UTF-8.
resources=$(strings -el "$exe")
for value in "ProductName" "s3norm" "FileVersion" "$version" "LegalCopyright" \
    "Copyright (c) 2026 The s3norm authors"; do
    grep -qxF "$value" <<<"$resources" || fail "$exe has no '$value' in its version resource"
done
grep -q '<longPathAware[^>]*>true</longPathAware>' "$exe" ||
    fail "$exe has no manifest that declares it long-path aware"
map_exe=$work/$top/s3norm-map.exe
resources=$(strings -el "$map_exe")
for value in "ProductName" "s3norm" "InternalName" "s3norm-map" "FileVersion" "$version"; do
    grep -qxF "$value" <<<"$resources" || fail "$map_exe has no '$value' in its version resource"
done
grep -q '<longPathAware[^>]*>true</longPathAware>' "$map_exe" ||
    fail "$map_exe has no manifest that declares it long-path aware"
grep -q '<html' "$work/$top/s3norm.html" || fail "$zip holds no man page as HTML"
grep -q '<html' "$work/$top/s3norm-map.html" || fail "$zip holds no s3norm-map man page as HTML"
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
cp "$sample" "$work/sample.s19"
# Started apart from the pipe of the message, which Wine's session would hold open.
sh "$source/cmake/run-under-wine.sh" "$WINEPREFIX" cmd /c exit 0 </dev/null >/dev/null 2>&1
message=$(cd "$work" && sh "$source/cmake/run-under-wine.sh" "$WINEPREFIX" \
    "$exe" sample.s19 windows.s19)
report=$(cd "$work" && sh "$source/cmake/run-under-wine.sh" "$WINEPREFIX" \
    "$map_exe" --json sample.s19)
wineserver -k || true
expect_conversion "$exe under Wine" "$message" "$work/windows.s19" $'\r'
expect_map "$map_exe under Wine" "$report" $'\r'

for arch in x86_64 aarch64; do
    tarball=s3norm-$version-linux-$arch.tar.gz
    top=s3norm-$version-linux-$arch
    mapfile -t tarball_package < <(package_files "$top/cmake")
    expect_entries "$tarball" "$(tar -tzf "$tarball" | grep -v '/$')" "$top/s3norm" \
        "$top/s3norm-map" "$top/s3norm.1" "$top/s3norm-map.1" "$top/README.md" "$top/LICENSE" \
        "$top/CHANGELOG.md" "${tarball_package[@]}"
    tar -xzf "$tarball" -C "$work"
    for program in "$work/$top/s3norm" "$work/$top/s3norm-map"; do
        if readelf -lW "$program" | grep -q ' INTERP '; then
            fail "$program is not static: it names a program interpreter"
        fi
        if readelf -SW "$program" | grep -Eq ' \.(symtab|comment) '; then
            fail "$program is not stripped or keeps its .comment section"
        fi
    done
done

# Nothing but the program and the input: no C library, no loader, no /dev, no /proc.
root=$work/empty-root
mkdir "$root"
cp "$work/s3norm-$version-linux-x86_64/s3norm" "$sample" "$root/"
message=$(chroot "$root" /s3norm /sample.s19 /converted.s19)
expect_conversion "the static x86-64 program in an empty root" "$message" "$root/converted.s19" ""
[ "$(ls "$root")" = "$(printf '%s\n' converted.s19 s3norm sample.s19)" ] ||
    fail "the static x86-64 program left other files in its root: $(ls "$root")"
cp "$work/s3norm-$version-linux-x86_64/s3norm-map" "$root/"
expect_map "the static x86-64 s3norm-map in an empty root" \
    "$(chroot "$root" /s3norm-map --json sample.s19 2>&1 || true)" ""

message=$(cd "$work" && qemu-aarch64 "$work/s3norm-$version-linux-aarch64/s3norm" \
    "$sample" arm.s19)
expect_conversion "the static aarch64 program under qemu" "$message" "$work/arm.s19" ""
expect_map "the static aarch64 s3norm-map under qemu" "$(cd "$source/examples" &&
    qemu-aarch64 "$work/s3norm-$version-linux-aarch64/s3norm-map" --json sample.s19)" ""

# The package that cmake --install lays out first, since the cross build uses the first one.
cmake --install "$source/build" --prefix "$work/installed" >/dev/null
bash "$source/tests/cmake_package/run.sh" --windows "$work/s3norm-$version-win64" \
    "$work/installed" "$work/deb/usr" "$work/s3norm-$version-linux-x86_64"
bash "$source/tests/cmake_package/merge_project.sh" "$work/deb/usr"
echo "check-downloads: all downloads in $dist are right"
