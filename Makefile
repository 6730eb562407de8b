# Shortcuts for a fresh checkout; everything real lives in CMake.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
SCALAR_DIR ?= build-scalar
WINDOWS_DIR ?= build-windows
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test test-scalar test-sanitize fuzz bench build-windows test-windows package lint-man clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	./$(BUILD_DIR)/s3norm examples/sample.s19 $(BUILD_DIR)/sample.normalised.s19
	cat $(BUILD_DIR)/sample.normalised.s19

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The tool and the tests with only the scalar hex codec, as processors without SSE2 run them.
test-scalar:
	cmake -S . -B $(SCALAR_DIR) -DCMAKE_BUILD_TYPE=Release -DS3NORM_SIMD=OFF -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(SCALAR_DIR) -j $(JOBS)
	cd $(SCALAR_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DS3NORM_SANITIZE=ON -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Replays the committed corpus, then fuzzes for FUZZ_SECONDS with new inputs and findings kept in
# the build directory; any finding fails the target.
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DS3NORM_FUZZ=ON -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target s3norm_fuzzer
	cd $(FUZZ_DIR) && ctest --output-on-failure -R '^fuzz_corpus$$'
	rm -rf $(FUZZ_DIR)/fresh-corpus $(FUZZ_DIR)/findings
	mkdir -p $(FUZZ_DIR)/fresh-corpus $(FUZZ_DIR)/findings
	$(FUZZ_DIR)/fuzz/s3norm_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	  -dict=fuzz/s3norm.dict -artifact_prefix=$(FUZZ_DIR)/findings/ $(FUZZ_DIR)/fresh-corpus fuzz/corpus

# Options go through BENCH_ARGS, for instance BENCH_ARGS="--runs 3 --inputs small,full".
bench: build
	python3 bench/run.py --exe $(BUILD_DIR)/s3norm $(BENCH_ARGS)

# The Windows build, cross-compiled with MinGW-w64; its tests run under Wine.
build-windows:
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

test-windows: build-windows
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package of the tool and its man page, in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The man page must render without a single complaint from either formatter.
lint-man:
	mandoc -Tlint doc/s3norm.1
	test -z "$$(groff -man -Tutf8 -ww -z doc/s3norm.1 2>&1)"

clean:
	rm -rf $(BUILD_DIR) $(SCALAR_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
