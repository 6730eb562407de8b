# Shortcuts for a fresh checkout; everything real lives in CMake.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test test-sanitize bench clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	./$(BUILD_DIR)/s3norm examples/sample.s19 $(BUILD_DIR)/sample.normalised.s19
	cat $(BUILD_DIR)/sample.normalised.s19

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DS3NORM_SANITIZE=ON -DS3NORM_WARNINGS_AS_ERRORS=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

# Options go through BENCH_ARGS, for instance BENCH_ARGS="--runs 3 --inputs small,full".
bench: build
	python3 bench/run.py --exe $(BUILD_DIR)/s3norm $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
