# Everyday commands; CMake does the building.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all build run test bench clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bstree

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The dialogue's workloads, then the microbenchmarks; see BENCHMARKS.md.
bench: build
	python3 bench/run_bench.py $(BUILD_DIR)/bstree
	./$(BUILD_DIR)/tree_benchmark --benchmark_min_time=0.2

clean:
	rm -rf $(BUILD_DIR)
