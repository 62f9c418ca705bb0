# Everyday commands; CMake does the building.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# Given to the install scripts as written, '$' included: make neither
# expands nor exports them.
unexport PREFIX DESTDIR
# The version that project() in CMakeLists.txt gives.
VERSION := $(shell sed -n 's/^project.bstree VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Seconds of fuzzing; 0 runs until stopped.
FUZZ_TIME ?= 0
# Make's own chatter would come between the build and the program.
MAKEFLAGS += --no-print-directory
# A text quoted for the shell, and a variable's value as written, quoted
# (less any newline, see newline_in).
quoted = '$(subst ','\'',$(1))'
literal = $(call quoted,$(subst $(newline),,$(value $(1))))
# The build folder and type as the shell takes them, blanks and all.
build_dir = $(call quoted,$(BUILD_DIR))
build_type = $(call quoted,$(BUILD_TYPE))
# Configures a new build folder as BUILD_TYPE; a folder configured already
# keeps its type and cache, and its build re-runs CMake when it is needed.
configure = tools/configure $(build_dir) $(build_type)

.PHONY: all build run test check test-deps sanitize valgrind fuzz lint man-lint \
        bench cross install install-strip uninstall package dist help clean

all: build

build: ## the program, its tests and benchmarks, in build/
	@$(configure)
	cmake --build $(build_dir) -j $(JOBS)

# Builds only the program, saying no more than CMake's warnings and errors;
# everything but the program's own output goes to standard error.
run: ## build the program and start the dialogue
	@$(configure) >/dev/null
	@cmake --build $(build_dir) -j $(JOBS) --target bstree >/dev/null
	@$(build_dir)/bstree

# GoogleTest and python3, installed where they are missing and can be.
test-deps: ## install GoogleTest and python3 where missing
	@tools/install-test-deps

# Configured again, its type and cache kept, so that frameworks installed
# just now are found; fails when that leaves no test to run.
test: test-deps ## build and run every test
	@$(configure)
	cmake -S . -B $(build_dir)
	cmake --build $(build_dir) -j $(JOBS)
	@ctest --test-dir $(build_dir) -N | grep -q '^Total Tests: [1-9]' || \
	  { echo "bstree: no tests to run in" $(build_dir)": GoogleTest or" \
	         "python3 was not found, or BUILD_TESTING is off" >&2; exit 1; }
	ctest --test-dir $(build_dir) --output-on-failure --no-tests=error \
	  -j $(JOBS)

check: test ## the same as make test

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps ## every test, built with ASan and UBSan
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The end-to-end cases with the program under valgrind's memcheck.
valgrind: ## the end-to-end tests under valgrind
	cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=OFF
	cmake --build build-valgrind -j $(JOBS)
	BSTREE_RUNNER="valgrind -q --error-exitcode=1 --leak-check=full" \
	  python3 tests/dialogue_test.py build-valgrind/bstree

# The program and its tests built for s390x and i686, run under qemu-user,
# and built with clang and libc++; see tools/cross-check.
cross: ## the program and its tests on s390x, i686 (qemu-user) and libc++
	tools/cross-check

# Coverage-guided fuzzing of the dialogue and of main behind hostile
# descriptors (see FUZZING.md); FUZZ_TIME=60 stops after a minute.
# fuzz-fresh starts from nothing, with neither seeds nor a corpus kept;
# fuzz-long runs inputs long enough for listings of hundreds of values.
.PHONY: fuzz-build fuzz-fresh fuzz-long
# The dictionary gives the mutator the numbers it cannot find by itself; an
# artifact of fuzz-long is named long-*, which tells the binary its mode.
FUZZ_FLAGS = -timeout=10 -rss_limit_mb=2048 -dict=fuzz/dialogue.dict \
  -max_total_time=$(FUZZ_TIME) -print_final_stats=1

fuzz-build: ## the fuzzer and its seeds, in build-fuzz/
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_SANITIZE=ON -DBSTREE_FUZZ=ON \
	  -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target dialogue_fuzzer
	python3 fuzz/write_seeds.py build-fuzz/seeds

fuzz: fuzz-build ## fuzz until stopped, or FUZZ_TIME seconds
	mkdir -p build-fuzz/corpus
	./build-fuzz/dialogue_fuzzer -max_len=512 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/ build-fuzz/corpus build-fuzz/seeds

fuzz-fresh: fuzz-build ## fuzz from an empty corpus, with no seeds
	rm -rf build-fuzz/corpus-fresh
	mkdir build-fuzz/corpus-fresh
	./build-fuzz/dialogue_fuzzer -max_len=512 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/fresh- build-fuzz/corpus-fresh

fuzz-long: fuzz-build ## fuzz with listings of hundreds of values
	mkdir -p build-fuzz/corpus-long
	BSTREE_FUZZ_LONG=1 ./build-fuzz/dialogue_fuzzer -max_len=64 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/long- build-fuzz/corpus-long build-fuzz/seeds

SOURCES = $(wildcard src/*.cpp src/*.h tests/*.cpp tests/*.h fuzz/*.cpp bench/*.cpp)

# clang-tidy on every source, a check that clang-format would change none,
# and the manual page's checks.
# clang-tidy runs on all files at once and prints only its findings.
lint: man-lint ## clang-tidy, clang-format and the manual page's checks
	cmake -S . -B build-lint -DCMAKE_CXX_COMPILER=clang++ -DBSTREE_FUZZ=ON \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	tools/run-clang-tidy build-lint $(JOBS) $(filter %.cpp,$(SOURCES))
	clang-format --dry-run -Werror $(SOURCES)

# mandoc and groff must have nothing to say about the manual page.
man-lint: ## mandoc and groff on the manual page
	@$(configure)
	@test -z "$$(mandoc -Tlint -W warning $(build_dir)/bstree.1)" || \
	  { mandoc -Tlint -W warning $(build_dir)/bstree.1; exit 1; }
	@test -z "$$(groff -man -ww -z $(build_dir)/bstree.1 2>&1)" || \
	  { groff -man -ww -z $(build_dir)/bstree.1; exit 1; }

# The dialogue's workloads, then the microbenchmarks (see BENCHMARKS.md),
# then the start-up cost of the default and the static build, in pairs.
# BASE=COMMIT also times the program against that commit's build.
BASE ?=
bench: build ## the benchmarks (BASE=COMMIT: also against its build)
	python3 bench/run_bench.py $(build_dir)/bstree $(build_dir)/write_floor \
	  $(call quoted,$(BASE))
	$(build_dir)/tree_benchmark --benchmark_min_time=0.2
	cmake -S . -B build-static -DBSTREE_STATIC=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=$(build_type) >/dev/null
	cmake --build build-static -j $(JOBS) --target bstree
	python3 bench/startup.py $(build_dir)/bstree build-static/bstree

# A newline in PREFIX or DESTDIR would end the recipe's line: `literal`
# drops it, and BSTREE_NEWLINE_IN names the first of the two that had one.
define newline


endef
newline_in = $(firstword $(foreach name,PREFIX DESTDIR, \
  $(if $(findstring $(newline),$(value $(name))),$(name))))
# Make drops the blanks that begin a value on its command line; its own
# arguments, where /proc shows them, still have them.
blank_led = $(shell tr '\0' '\n' </proc/$$PPID/cmdline 2>/dev/null | \
  sed -n -E 's/^(PREFIX|DESTDIR)=[[:space:]].*/\1/p' | head -n 1)
install_env = BSTREE_BLANK_LED=$(blank_led) BSTREE_NEWLINE_IN=$(newline_in) \
  PREFIX=$(call literal,PREFIX) DESTDIR=$(call literal,DESTDIR)

# What is installed, and nothing else: the program, its manual page and
# its documents. CMake's own makefiles would expand the values on this
# command line, which MAKEFLAGS hands them.
.PHONY: installed-parts
installed-parts:
	@$(configure)
	MAKEFLAGS= cmake --build $(build_dir) -j $(JOBS) --target bstree documents

# Installs bstree, its manual page and its documents under
# $(DESTDIR)$(PREFIX); install-strip installs the program stripped.
install: installed-parts ## install under DESTDIR and PREFIX (/usr/local)
	@$(install_env) tools/install $(build_dir)

install-strip: installed-parts ## the same, with the program stripped
	@$(install_env) tools/install $(build_dir) --strip

# Removes what the install under the same DESTDIR and PREFIX put in place,
# as its record there lists, then the folders it made that are left empty.
uninstall: ## remove what the install under DESTDIR and PREFIX put in place
	@$(install_env) tools/uninstall $(build_dir)

# A Debian package, in $(BUILD_DIR); its bytes depend only on the commit
# (and on SOURCE_DATE_EPOCH, when it is set).
package: build ## a Debian package in build/
	cd $(build_dir) && cpack -G DEB

# The release's source tarball: the files tracked in the commit checked out,
# under bstree-$(VERSION)/, the same bytes each time; see tools/dist.
dist: ## the source tarball build/bstree-VERSION.tar.gz
	@tools/dist $(build_dir) $(VERSION)

# Each target marked with a `##` comment, with that comment.
help: ## this list
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/\1\t\2/p' $(MAKEFILE_LIST) | \
	  expand -t 16

# A folder is removed only where this source tree configured it; see
# tools/clean.
clean: ## remove the build folders that this tree configured
	@tools/clean $(VERSION) $(build_dir) build-sanitize build-valgrind \
	  build-fuzz build-lint build-static build-run
	@tools/clean --cross build-cross
	rm -rf CMakeCache.txt CMakeFiles
