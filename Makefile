# Newcomer's entry points: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO ?= $(BUILD)/demo

.PHONY: all deps build build-asan test demo clean

all: build

deps:
	@sh tools/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJBG2_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every test, in an optimised build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build; any sanitizer report fails its test.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Encodes the sample page in generic mode, in text mode and in lossless
# text mode, decodes each file back, checks it and prints the sizes.
demo: build
	@sh tools/demo.sh $(BUILD) $(DEMO)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
