# The README's commands. Each installs what is missing (as root), configures,
# builds and runs.
BUILD ?= build
JOBS ?= $(shell nproc)
# Seen by what the recipes start, too: the tests that build a program of
# their own (the short fuzz run's Clang build) use the same job count.
export JOBS
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo clean test-sanitize fuzz dll bench

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# A card image from the simulator, read with kovcard from detection to MP4.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target kovcard
	scripts/kovcard-demo.sh $(BUILD)

# The benchmarks (bench/), each program in turn, in an optimised build, then
# the slow-reader benchmark (nbdkit behind nbdfuse; deps/bench.txt), which
# skips itself where FUSE is not available, kovcard ls on a wrapped 32 GB
# card (time, memory, sectors read; mkcard's memory on a 32 GB card),
# export --all with and without MP4s, and kovcard serve in a browser (play
# and seek; the list and timeline of cards with many recordings).
bench: configure
	@scripts/install-deps.sh deps/bench.txt
	cmake --build $(BUILD) -j$(JOBS) --target bench kovcard
	python3 scripts/bench-slow-reader.py $(BUILD)
	python3 scripts/bench-ls.py $(BUILD)
	python3 scripts/bench-export-all.py $(BUILD)
	mkdir -p $(BUILD)/bench-results
	/usr/bin/python3 bench/serve_latency.py --kovcard $(BUILD)/tools/kovcard/kovcard \
	  --out $(BUILD)/bench-results/serve_latency.json
	/usr/bin/python3 bench/serve_pages.py --kovcard $(BUILD)/tools/kovcard/kovcard \
	  --out $(BUILD)/bench-results/serve_pages.json

# The whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own; any report fails.
# (Programs built against the installed library without the sanitizers load
# the runtime through libkov.so: the link-order check is off for them.)
# -O1, the level AddressSanitizer's own documentation suggests: instrumented
# code at -O2 took about half as long again to compile, and the reports'
# stacks stay whole. -g1 still gives every report its file and line.
SANITIZE_BUILD ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
SANITIZE_OPT = -O1 -g1 -DNDEBUG
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPT)" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPT)" \
	  -DKOV_FUZZ_SHORT_TEST=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Each fuzz target for FUZZ_SECONDS in a Clang build with libFuzzer.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# KOVLib.dll, cross-built with MinGW-w64 (cmake/mingw-i686.cmake): lands in
# $(DLL_BUILD)/KOVLib.dll, beside the Windows client kov_client.exe.
DLL_BUILD ?= $(BUILD)/dll
dll:
	@scripts/install-deps.sh deps/core.txt deps/windows.txt
	cmake -S . -B $(DLL_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKOV_BUILD_TESTS=OFF -DKOV_BUILD_TOOLS=OFF \
	  "-DKOV_WIN32_DEVICE_PATH_FORMAT=\\\\.\\PhysicalDrive%d"
	for t in kov kov_client kov_path_check; do cmake --build $(DLL_BUILD) -j$(JOBS) --target $$t || exit 1; done

clean:
	rm -rf $(BUILD)
