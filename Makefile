# Newcomer's entry points: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs, and fuzzing processes per target.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO ?= $(BUILD)/demo
BENCH_BUILD ?= build-bench
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build build-asan build-tsan build-fuzz test fuzz demo bench install clean

all: build

deps:
	@sh tools/install-deps.sh build
	@sh tools/install-viewers.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBG2_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The thread tests in a ThreadSanitizer build (only what they need).
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBG2_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threads_test

# Every test, in an optimised build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and the thread tests under
# ThreadSanitizer; any sanitizer report fails its test.
test: build build-asan build-tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -R '^ThreadsTest\.'
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	@# The wild files' tally (a line per file that is neither exact nor refused
	@# with a feature): printed here, as ctest keeps a passing test's output.
	@$(BUILD)/bin/wild_test --gtest_brief=1 | sed -n '/^wild:/,$$p;/module without page loading/p'

build-fuzz:
	@sh tools/install-deps.sh build fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DJBG2_FUZZ=ON -DJBG2_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each fuzz target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# for FUZZ_SECONDS; findings land in $(FUZZ_BUILD)/fuzz-artifacts.
fuzz: build-fuzz
	@sh tools/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Encodes the sample page in generic mode, in text mode and in lossless
# text mode, decodes each file back, checks it and prints the sizes.
demo: build
	@sh tools/demo.sh $(BUILD) $(DEMO)

# The Google Benchmark programs (inner stages; their JSON output goes to
# $(BENCH_BUILD)/gbench/), then jbg2 against the peers on whole pages, which
# rewrites bench/RESULTS.md. RUNS=N sets the hyperfine runs per command.
bench:
	@sh tools/install-deps.sh build bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DJBG2_BENCH=ON -DJBG2_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	mkdir -p $(BENCH_BUILD)/gbench
	for program in $(BENCH_BUILD)/bin/*_bench; do \
	  $$program --benchmark_out=$(BENCH_BUILD)/gbench/$$(basename $$program).json \
	    --benchmark_out_format=json || exit 1; \
	done
	sh bench/compare.sh $(BENCH_BUILD)

# The program, the module, the kernel library, the headers, the manual page
# and jbg2.pc under $(PREFIX) (staged under $(DESTDIR) when given).
install: build
	cmake --build $(BUILD) --target preinstall
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
