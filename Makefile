# Everyday commands; CMake does the building.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# Seconds of fuzzing; 0 runs until stopped.
FUZZ_TIME ?= 0
# Make's own chatter would come between the build and the program.
MAKEFLAGS += --no-print-directory

.PHONY: all build run test test-deps sanitize valgrind fuzz lint man-lint \
        cross bench install install-strip uninstall package clean

all: build

# Configured once; later builds re-run CMake themselves when it is needed.
$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the program, with no more than its progress lines.
run: $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bstree
	@./$(BUILD_DIR)/bstree

# GoogleTest and python3, installed where they are missing and can be.
test-deps:
	@tools/install-test-deps

# Configured again, so that frameworks installed just now are found.
test: test-deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps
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

# The program and its tests built for s390x and i686, run under qemu-user,
# and built with clang and libc++; see tools/cross-check.
cross:
	tools/cross-check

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

# clang-tidy on every source, a check that clang-format would change none,
# and the manual page's checks.
lint: man-lint
	cmake -S . -B build-lint -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_FUZZ=ON \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	clang-tidy -p build-lint --quiet $(filter %.cpp,$(SOURCES))
	clang-format --dry-run -Werror $(SOURCES)

# mandoc and groff must have nothing to say about the manual page.
man-lint: $(BUILD_DIR)/CMakeCache.txt
	@test -z "$$(mandoc -Tlint -W warning $(BUILD_DIR)/bstree.1)" || \
	  { mandoc -Tlint -W warning $(BUILD_DIR)/bstree.1; exit 1; }
	@test -z "$$(groff -man -ww -z $(BUILD_DIR)/bstree.1 2>&1)" || \
	  { groff -man -ww -z $(BUILD_DIR)/bstree.1; exit 1; }

# The dialogue's workloads, then the microbenchmarks; see BENCHMARKS.md.
bench: build
	python3 bench/run_bench.py $(BUILD_DIR)/bstree $(BUILD_DIR)/write_floor
	./$(BUILD_DIR)/tree_benchmark --benchmark_min_time=0.2

# Installs bstree, its manual page and its documents under
# $(DESTDIR)$(PREFIX); install-strip installs the program stripped.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

install-strip: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" \
	  --strip

# Removes what the last install from this build put in place, under the
# same DESTDIR; the list holds the paths without it.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || \
	  { echo "bstree: nothing installed from $(BUILD_DIR)" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest.txt | xargs rm -f
	rmdir "$(DESTDIR)$(PREFIX)/share/doc/bstree" 2>/dev/null || true
	rm -f $(BUILD_DIR)/install_manifest.txt

# A Debian package, in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-valgrind build-fuzz build-lint \
	  build-cross
