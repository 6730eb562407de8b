# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler and runs the programs under
# qemu's user-mode emulation:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Where the cross packages put the target's C library, its loader and the C++ runtime.
set(S3NORM_ARM64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${S3NORM_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs are linked dynamically, as a native build would be; -L makes qemu load their
# loader and libraries from the target's tree instead of the build machine's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${S3NORM_ARM64_SYSROOT})
