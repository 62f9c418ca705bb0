# Everyday commands; CMake builds, installs and packages. A recipe that runs
# one program ends in it, so that make waits for it and its signals reach it.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# PREFIX and DESTDIR reach CMake through the environment as written, '$'
# included: make expands neither, nor hands them to CMake's makefiles.
override PREFIX := $(value PREFIX)
override DESTDIR := $(value DESTDIR)
export PREFIX DESTDIR
MAKEOVERRIDES :=
# The version that project() in CMakeLists.txt gives.
VERSION := $(shell sed -n 's/^project.bstree VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Seconds of fuzzing; 0 runs until stopped.
FUZZ_TIME ?= 0
# Make's own chatter would come between the build and the program.
MAKEFLAGS += --no-print-directory
# A text quoted for the shell; the build folder and type, quoted.
quoted = '$(subst ','\'',$(1))'
build_dir = $(call quoted,$(BUILD_DIR))
build_type = $(call quoted,$(BUILD_TYPE))

# What to install where cmake or a C++ compiler is missing (CMake takes CXX,
# else the first of these names on PATH).
compilers = $(if $(filter environment command,$(origin CXX)),$(firstword \
  $(CXX)),c++ g++ clang++ CC aCC cl bcc xlC icpx icx)
missing = $(if $(shell command -v cmake),$(if $(shell for c in $(compilers); \
  do command -v "$$c"; done; true),,no C++ compiler found: install g++ 12 or \
  clang 14 (Debian: apt install g++)),cmake not found: install CMake 3.25 \
  or later (Debian: apt install cmake))
# A folder where CMake generated no build system yet is configured afresh
# by the preset release, as BUILD_TYPE (a configure that failed left nothing
# to keep); a configured one keeps its cache and type, and its build reruns
# CMake where needed. The other builds are CMakePresets.json's too.
generated = { test -f $(build_dir)/CMakeFiles/Makefile.cmake || \
  test -f $(build_dir)/build.ninja; }
configure = $(generated) || { $(if $(missing),echo 'bstree: $(missing)' >&2; \
  exit 1;) echo "bstree: configuring "$(build_dir)" as a new $(BUILD_TYPE)" \
  "build" >&2; cmake --fresh --preset release -B $(build_dir) \
  -DCMAKE_BUILD_TYPE=$(build_type); }

.PHONY: all build run test check test-deps sanitize valgrind fuzz lint man-lint \
        bench cross install install-strip uninstall package dist help clean

all: build

build: ## the program, its tests and benchmarks, in build/
	@$(configure)
	exec cmake --build $(build_dir) -j $(JOBS)

# Builds only the program, saying no more than CMake's warnings and errors;
# everything but the program's own output goes to standard error.
run: ## build the program and start the dialogue
	@$(configure) >/dev/null
	@cmake --build $(build_dir) -j $(JOBS) --target bstree >/dev/null
	@exec $(build_dir)/bstree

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
	exec ctest --test-dir $(build_dir) --output-on-failure \
	  --no-tests=error -j $(JOBS)

check: test ## the same as make test

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-deps ## every test, built with ASan and UBSan
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	exec ctest --preset sanitize -j $(JOBS)

# The end-to-end cases with the program under valgrind's memcheck; a case
# that a signal ends is run without the leak check, since the signal can
# come while a rendering holds memory.
valgrind: ## the end-to-end tests under valgrind
	cmake --preset valgrind
	cmake --build --preset valgrind -j $(JOBS)
	BSTREE_RUNNER="valgrind -q --error-exitcode=1 --leak-check=full" \
	BSTREE_SIGNALLED_RUNNER="valgrind -q --error-exitcode=1 --leak-check=no" \
	  exec python3 tests/dialogue_test.py build-valgrind/bstree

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
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	python3 fuzz/write_seeds.py build-fuzz/seeds

fuzz: fuzz-build ## fuzz until stopped, or FUZZ_TIME seconds
	mkdir -p build-fuzz/corpus
	exec ./build-fuzz/dialogue_fuzzer -max_len=512 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/ build-fuzz/corpus build-fuzz/seeds

fuzz-fresh: fuzz-build ## fuzz from an empty corpus, with no seeds
	rm -rf build-fuzz/corpus-fresh
	mkdir build-fuzz/corpus-fresh
	exec ./build-fuzz/dialogue_fuzzer -max_len=512 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/fresh- build-fuzz/corpus-fresh

fuzz-long: fuzz-build ## fuzz with listings of hundreds of values
	mkdir -p build-fuzz/corpus-long
	BSTREE_FUZZ_LONG=1 exec ./build-fuzz/dialogue_fuzzer -max_len=64 $(FUZZ_FLAGS) \
	  -artifact_prefix=build-fuzz/long- build-fuzz/corpus-long build-fuzz/seeds

SOURCES = $(wildcard src/*.cpp src/*.h tests/*.cpp tests/*.h fuzz/*.cpp bench/*.cpp)

# clang-tidy on every source, a check that clang-format would change none,
# and the manual page's checks.
# clang-tidy runs on all files at once and prints only its findings.
lint: man-lint ## clang-tidy, clang-format and the manual page's checks
	cmake --preset lint >/dev/null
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
# BASE=COMMIT also times the program against that commit's build; BASE may
# name several commits, each compared in turn.
BASE ?=
bench: build ## the benchmarks (BASE=COMMIT: also against its build)
	python3 bench/run_bench.py $(build_dir)/bstree $(build_dir)/write_floor \
	  $(call quoted,$(BASE))
	$(build_dir)/tree_benchmark --benchmark_min_time=0.2
	cmake --preset static -DCMAKE_BUILD_TYPE=$(build_type) >/dev/null
	cmake --build --preset static -j $(JOBS)
	exec python3 bench/startup.py $(build_dir)/bstree build-static/bstree

# PREFIX must be absolute, as autoconf has it. A PREFIX or DESTDIR that
# CMake would read otherwise than written is refused: a leading '~' (made
# $HOME) or '-' (an option), a blank at either end (dropped), a ';' (CMake's
# list separator) or a backslash (a slash to CMake). Both are refused in one
# line before anything is built or written.
refuse_odd = case $$$(1) in \~* | -* | [[:space:]]* | *[[:space:]] | *\;* | \
  *\\*) printf "bstree: %s '%s' would not be taken as written: %s\n" $(1) \
  "$$$(1)" "a leading '~' or '-', a blank at either end, a ';' and a \
  backslash are refused" >&2; exit 1 ;; esac
refuse_paths = $(call refuse_odd,PREFIX); $(call refuse_odd,DESTDIR); \
  case $$PREFIX in /*) ;; *) printf "bstree: PREFIX '%s' is not an %s\n" \
  "$$PREFIX" "absolute path" >&2; exit 1 ;; esac

# What is installed, and nothing else: the program, its manual page and
# its documents.
.PHONY: installed-parts
installed-parts:
	@$(refuse_paths)
	@$(configure)
	@exec cmake --build $(build_dir) -j $(JOBS) --target bstree documents

# CMake installs under $(DESTDIR)$(PREFIX), listing each file it writes in
# BUILD_DIR/install_manifest.txt; install-strip strips the program. CMake
# gives the files their modes, but the folders it makes take the umask's
# (its default folder permissions are masked by it too): under umask 022,
# as dpkg-buildpackage --sanitize-env sets it, they are 0755 as `install -d`
# makes them.
install: ## install under DESTDIR and PREFIX (/usr/local)
install-strip: ## the same, with the program stripped
install install-strip: installed-parts
	@umask 022 && exec cmake --install $(build_dir) --prefix "$$PREFIX" \
	  $(if $(filter install-strip,$@),--strip)

# Removes each file that BUILD_DIR/install_manifest.txt lists, under
# DESTDIR, where all of them lie under PREFIX; the folders stay. The script
# reports each problem in a line on standard error, and a report fails the
# target; see tools/uninstall.cmake.
uninstall: ## remove the files that the last install from BUILD_DIR listed
	@$(refuse_paths)
	@{ report=$$(cmake -DBUILD_DIR=$(build_dir) -P tools/uninstall.cmake \
	  2>&1 >&3); status=$$?; } 3>&1; [ -z "$$report" ] || { printf '%s\n' \
	  "$$report" >&2; exit 1; }; exit $$status

# A Debian package, in $(BUILD_DIR); its bytes depend only on the commit
# (and on SOURCE_DATE_EPOCH, when it is set), under any umask: CPack takes
# the modes of the folders and control files that it writes, so it runs
# under umask 022, as for make install.
package: build ## a Debian package in build/
	cd $(build_dir) && umask 022 && exec cpack -G DEB

# HEAD's files under bstree-$(VERSION)/, the same bytes each time: git's
# defaults, not the user's settings, give modes 0644 and 0755, and gzip keeps
# no name or time. What is not committed, and so left out, is named.
tarball = $(call quoted,$(BUILD_DIR)/bstree-$(VERSION).tar.gz)
plain_git = env -u GIT_CONFIG_PARAMETERS -u GIT_CONFIG_COUNT \
  GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c tar.umask=022 \
  -c core.autocrlf=false -c core.attributesFile=/dev/null \
  -c tar.tar.gz.command='gzip -cn'
dist: ## the source tarball build/bstree-VERSION.tar.gz
	@[ "$$(git rev-parse --show-toplevel 2>/dev/null)" = "$$(pwd -P)" ] && \
	  git rev-parse -q --verify HEAD >/dev/null || { echo "bstree: cannot" \
	  "make the tarball: $(CURDIR) is not the top of a git checkout with" \
	  "a commit" >&2; exit 1; }
	@changes=$$(git status --porcelain | cut -c4- | paste -sd ' ') && \
	  [ -z "$$changes" ] || echo "bstree: "$(tarball)" is HEAD's" \
	  "($$(git rev-parse --short HEAD)), without the uncommitted changes" \
	  "to: $$changes" >&2
	@mkdir -p $(build_dir)
	@$(plain_git) archive --format=tar.gz --prefix=bstree-$(VERSION)/ \
	  -o $(tarball).part HEAD
	@exec mv -f $(tarball).part $(tarball)

# Each target marked with a `##` comment, with that comment.
help: ## this list
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/\1\t\2/p' $(MAKEFILE_LIST) | \
	  expand -t 16

# The build folders of the Makefile's own names, each removed where it is a
# CMake build folder (cross-check's hold theirs one level down) and neither
# is nor holds these sources; BUILD_DIR is cleaned by its build system.
OWN_BUILDS = build-sanitize build-valgrind build-fuzz build-lint build-static \
  build-run build-cross
clean: ## clean BUILD_DIR, and remove the Makefile's other build folders
	@here=$$(pwd -P); for dir in $(OWN_BUILDS); do \
	  there=$$(cd $$dir 2>/dev/null && pwd -P) || continue; \
	  case $$here/ in "$$there"/*) continue ;; esac; \
	  { test -f $$dir/CMakeCache.txt || \
	    ls $$dir/*/build/CMakeCache.txt; } >/dev/null 2>&1 && rm -rf $$dir; \
	done; true
	@! $(generated) || exec cmake --build $(build_dir) --target clean
