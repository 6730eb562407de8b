# SPDX-License-Identifier: MIT
# Shortcuts for a fresh checkout; everything real lives in CMake.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TABLE_KERNEL_DIR ?= build-table-kernel
PORTABLE_DIR ?= build-portable
CLANG_DIR ?= build-clang
WINDOWS_DIR ?= build-windows
ARM64_DIR ?= build-arm64
FUZZ_DIR ?= build-fuzz
DIST_DIR ?= dist
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := instruction_sets image_path in_order map
# codecs, the name that 1.3 gave the instruction_sets target, still works for one release.
override FUZZ_TARGETS := $(patsubst codecs,instruction_sets,$(FUZZ_TARGETS))
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The versions that .ci/run installs, so that a check gives the same verdict everywhere.
CLANG_FORMAT ?= clang-format-14
CLANG_TIDY ?= clang-tidy-14
FORMATTED_FILES := $(wildcard src/*.cpp src/*.h src/*/*.cpp src/*/*.h src/*/*/*.cpp src/*/*/*.h \
	tests/*.cpp tests/*.h tests/*/*.cpp tests/*/*.h fuzz/*.cpp fuzz/*.h bench/*.cpp)
# The version, set once in project(), names the downloads.
VERSION := $(shell sed -n 's/^project.s3norm VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Each target first installs the packages it needs where they are missing (see the script).
PREREQUISITES = sh scripts/prerequisites.sh
# Configures the build folder $(1) with the CMake options $(2); every build treats warnings as
# errors. -S and -B need CMake 3.13, older than the 3.16 that the build asks for. The presets of
# CMakePresets.json (release, debug-sanitize, windows, arm64) give IDEs the builds below of the
# same folders and options.
configure = cmake -S . -B $(1) -DS3NORM_WARNINGS_AS_ERRORS=ON $(2)
CONFIGURE = $(call configure,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release)
COMPILE = cmake --build $(BUILD_DIR) -j $(JOBS)
CONFIGURE_PORTABLE = $(call configure,$(PORTABLE_DIR),-DCMAKE_BUILD_TYPE=Release -DS3NORM_PORTABLE=ON)
CONFIGURE_WINDOWS = $(call configure,$(WINDOWS_DIR),-DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
CONFIGURE_ARM64 = $(call configure,$(ARM64_DIR),-DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)

# Installs what the given package groups need, then configures and builds the release build.
define release_build
@$(PREREQUISITES) $(1)
$(CONFIGURE)
$(COMPILE)
endef

# The make that CMake's build runs need not announce every directory it enters.
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test test-table-kernel test-scalar test-portable test-clang test-sanitize fuzz bench \
	bench-kernels build-windows test-windows build-arm64 test-arm64 package lint-package \
	package-windows package-static test-cmake-package release lint-man format format-check tidy \
	check-hardening check-hardening-windows clean

all: build

build:
	$(call release_build,build)

# Shows the run and its result; of the build, only errors and warnings.
demo:
	@$(PREREQUISITES) build
	@$(CONFIGURE) >/dev/null
	@$(COMPILE) >/dev/null
	./$(BUILD_DIR)/s3norm examples/sample.s19 $(BUILD_DIR)/sample.normalised.s19
	cat $(BUILD_DIR)/sample.normalised.s19

test:
	$(call release_build,test)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The tool and the tests with only the table hex kernel, as processors without SSE2 run them.
test-table-kernel:
	@$(PREREQUISITES) test
	$(call configure,$(TABLE_KERNEL_DIR),-DCMAKE_BUILD_TYPE=Release -DS3NORM_SIMD=OFF)
	cmake --build $(TABLE_KERNEL_DIR) -j $(JOBS)
	cd $(TABLE_KERNEL_DIR) && ctest --output-on-failure -j $(JOBS)

# The name that 1.3 gave test-table-kernel, kept for one release.
test-scalar: test-table-kernel

# The tool and the tests with the output built from the calls of POSIX.1-2008 alone, as macOS and
# the BSDs build it; the few tests of what only the Linux calls do say so and skip.
test-portable:
	@$(PREREQUISITES) test
	$(CONFIGURE_PORTABLE)
	cmake --build $(PORTABLE_DIR) -j $(JOBS)
	! nm -u $(PORTABLE_DIR)/s3norm | grep -E 'statfs|xattr'
	cd $(PORTABLE_DIR) && ctest --output-on-failure -j $(JOBS)

# The tool and the tests built by Clang with its own C++ library, libc++, as macOS builds them;
# GoogleTest is built from its sources, since Debian's is built for libstdc++. What differs there
# shows on every kind of input, so the heaviest tests run a share of their repetitions.
test-clang:
	@$(PREREQUISITES) test clang
	$(call configure,$(CLANG_DIR),-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
		-DS3NORM_GTEST_FROM_SOURCE=ON -DS3NORM_TEST_SAMPLE=ON -DCMAKE_BUILD_TYPE=Release)
	cmake --build $(CLANG_DIR) -j $(JOBS)
	cd $(CLANG_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@$(PREREQUISITES) test
	$(call configure,$(SANITIZE_DIR),-DCMAKE_BUILD_TYPE=Debug -DS3NORM_SANITIZE=ON)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Replays the committed corpus through every fuzz target, then fuzzes each for its share of
# FUZZ_SECONDS with new inputs and findings kept in the build directory, and prints each one's
# rate; any finding fails the target.
fuzz:
	@$(PREREQUISITES) fuzz
	$(call configure,$(FUZZ_DIR),-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DS3NORM_FUZZ=ON)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS:%=s3norm_fuzz_%)
	cd $(FUZZ_DIR) && ctest --output-on-failure -R '^fuzz_corpus_'
	sh fuzz/run_targets.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Options go through BENCH_ARGS, for instance BENCH_ARGS="--runs 3 --inputs small,full".
bench:
	$(call release_build,bench)
	python3 bench/run.py --exe $(BUILD_DIR)/s3norm $(BENCH_ARGS)

# The release build beside its own run with each instruction set that this machine runs forced
# in turn, through the driver that only the benchmark builds.
bench-kernels:
	$(call release_build,bench)
	$(COMPILE) --target kernel_driver
	python3 bench/run.py --exe $(BUILD_DIR)/s3norm --kernel-driver $(BUILD_DIR)/kernel_driver \
		$(BENCH_ARGS)

# The Windows build, cross-compiled with MinGW-w64; its tests run under Wine.
build-windows:
	@$(PREREQUISITES) windows
	$(CONFIGURE_WINDOWS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The Windows build's tests under Wine, then the README's build recipes with that build, which
# the Linux build's recipes_test runs.
test-windows: build-windows
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS)
	@$(PREREQUISITES) test
	$(CONFIGURE)
	$(COMPILE) --target s3norm recipes_test
	cd $(BUILD_DIR) && S3NORM_WINDOWS_TOOL=$(abspath $(WINDOWS_DIR))/s3norm.exe \
		ctest --output-on-failure -R '^recipes/windows_build_recipes\.'

# The 64-bit ARM Linux build, cross-compiled; its tests run under qemu's user-mode emulation.
build-arm64:
	@$(PREREQUISITES) arm64
	$(CONFIGURE_ARM64)
	cmake --build $(ARM64_DIR) -j $(JOBS)

test-arm64: build-arm64
	cd $(ARM64_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package of the tool, its man page and its documents, in $(BUILD_DIR).
package:
	$(call release_build,package)
	cd $(BUILD_DIR) && cpack -G DEB

# Debian's own checks of that package must find nothing to warn about.
lint-package:
	@$(PREREQUISITES) lint-package
	lintian --fail-on error,warning $(BUILD_DIR)/s3norm_$(VERSION)_*.deb

# The Windows download, $(WINDOWS_DIR)/s3norm-VERSION-win64.zip: the program with the README, the
# license, the changelog and the man page as HTML. Only the program is built, not the tests.
package-windows:
	@$(PREREQUISITES) package-windows
	$(CONFIGURE_WINDOWS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target s3norm s3norm-map documents
	cd $(WINDOWS_DIR) && cpack -G ZIP

# The static Linux downloads, s3norm-VERSION-linux-x86_64.tar.gz in $(BUILD_DIR) and
# s3norm-VERSION-linux-aarch64.tar.gz in $(ARM64_DIR), each program checked for its protections.
package-static:
	@$(PREREQUISITES) package-static
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target s3norm_static s3norm-map_static
	for program in s3norm s3norm-map; do \
		sh cmake/check-hardening.sh $(BUILD_DIR)/static/$$program $(BUILD_DIR)/compile_commands.json \
			|| exit 1; \
	done
	cmake --build $(BUILD_DIR) -j $(JOBS) --target static_package
	$(CONFIGURE_ARM64)
	cmake --build $(ARM64_DIR) -j $(JOBS) --target s3norm_static s3norm-map_static
	for program in s3norm s3norm-map; do \
		sh cmake/check-hardening.sh $(ARM64_DIR)/static/$$program $(ARM64_DIR)/compile_commands.json \
			|| exit 1; \
	done
	cmake --build $(ARM64_DIR) -j $(JOBS) --target static_package

# The CMake package, installed from the release build into $(BUILD_DIR)/package-test, through a
# cross build of a Cortex-M program, then of a project of three folders whose steps merge each
# other's outputs; CI checks it in every download after make release.
test-cmake-package:
	$(call release_build,cmake-package)
	rm -rf $(BUILD_DIR)/package-test
	cmake --install $(BUILD_DIR) --prefix $(BUILD_DIR)/package-test >/dev/null
	bash tests/cmake_package/run.sh $(BUILD_DIR)/package-test
	bash tests/cmake_package/merge_project.sh $(BUILD_DIR)/package-test

# Every download of this version in $(DIST_DIR), with their SHA-256 sums (sha256sum -c SHA256SUMS).
# The packages are built one after the other, since two of them share a build folder.
release:
	$(MAKE) package
	$(MAKE) package-windows
	$(MAKE) package-static
	rm -rf $(DIST_DIR)
	mkdir -p $(DIST_DIR)
	cp $(BUILD_DIR)/s3norm_$(VERSION)_*.deb $(WINDOWS_DIR)/s3norm-$(VERSION)-win64.zip \
		$(BUILD_DIR)/s3norm-$(VERSION)-linux-x86_64.tar.gz \
		$(ARM64_DIR)/s3norm-$(VERSION)-linux-aarch64.tar.gz $(DIST_DIR)/
	cd $(DIST_DIR) && sha256sum -- *.deb *.zip *.tar.gz > SHA256SUMS
	cat $(DIST_DIR)/SHA256SUMS

# The man page must render without a single complaint from either formatter.
lint-man:
	@$(PREREQUISITES) lint-man
	mandoc -Tlint doc/s3norm.1 doc/s3norm-map.1
	test -z "$$(groff -man -Tutf8 -ww -z doc/s3norm.1 2>&1)"
	test -z "$$(groff -man -Tutf8 -ww -z doc/s3norm-map.1 2>&1)"

format:
	@$(PREREQUISITES) checks
	$(CLANG_FORMAT) -i $(FORMATTED_FILES)

format-check:
	@$(PREREQUISITES) checks
	$(CLANG_FORMAT) --dry-run --Werror $(FORMATTED_FILES)

# clang-tidy with .clang-tidy over the sources as each build compiles them, so that the Windows
# files, the portable POSIX ones, and the Windows side of the shared ones, are checked too; only
# configuring is needed.
tidy:
	@$(PREREQUISITES) test windows checks
	$(CONFIGURE)
	$(CONFIGURE_PORTABLE)
	$(CONFIGURE_WINDOWS)
	python3 cmake/run-tidy.py $(BUILD_DIR) $(PORTABLE_DIR) --cross $(WINDOWS_DIR) --jobs $(JOBS) \
		--clang-tidy $(CLANG_TIDY)

# The protections of the hardened build, read from the programs themselves.
check-hardening: build
	for program in s3norm s3norm-map; do \
		sh cmake/check-hardening.sh $(BUILD_DIR)/$$program $(BUILD_DIR)/compile_commands.json || exit 1; \
	done

check-hardening-windows: build-windows
	for program in s3norm s3norm-map; do sh cmake/check-hardening.sh $(WINDOWS_DIR)/$$program.exe || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(TABLE_KERNEL_DIR) $(PORTABLE_DIR) $(CLANG_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) \
		$(WINDOWS_DIR) $(ARM64_DIR) $(DIST_DIR)
