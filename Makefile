# Everyday commands; CMake does the building.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# Seconds of fuzzing; 0 runs until stopped.
FUZZ_TIME ?= 0

.PHONY: all build run test sanitize valgrind fuzz lint bench install package clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bstree

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The end-to-end cases with the program under valgrind's memcheck.
valgrind:
	cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBSTREE_STATIC=OFF -DBUILD_TESTING=OFF
	cmake --build build-valgrind -j $(JOBS)
	BSTREE_RUNNER="valgrind -q --error-exitcode=1 --leak-check=full" \
	  python3 tests/dialogue_test.py build-valgrind/bstree

# Coverage-guided fuzzing of the whole dialogue, seeded with the end-to-end
# inputs; FUZZ_TIME=60 stops after a minute.
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_SANITIZE=ON -DBSTREE_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target dialogue_fuzzer
	python3 tests/dialogue_test.py --write-corpus build-fuzz/seeds
	mkdir -p build-fuzz/corpus
	./build-fuzz/dialogue_fuzzer -max_len=400 -timeout=10 -rss_limit_mb=2048 \
	  -artifact_prefix=build-fuzz/ \
	  -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
	  build-fuzz/corpus build-fuzz/seeds

SOURCES = $(wildcard src/*.cpp src/*.h tests/*.cpp tests/*.h fuzz/*.cpp bench/*.cpp)

# clang-tidy on every source, and a check that clang-format would change none.
lint:
	cmake -S . -B build-lint -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_FUZZ=ON \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	clang-tidy -p build-lint --quiet $(filter %.cpp,$(SOURCES))
	clang-format --dry-run -Werror $(SOURCES)

# The dialogue's workloads, then the microbenchmarks; see BENCHMARKS.md.
bench: build
	python3 bench/run_bench.py $(BUILD_DIR)/bstree
	./$(BUILD_DIR)/tree_benchmark --benchmark_min_time=0.2

# Installs bstree and its manual page under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package, in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-valgrind build-fuzz build-lint
