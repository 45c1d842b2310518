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

demo: build
	@mkdir -p $(DEMO)
	$(BUILD)/bin/jbg2-sample $(DEMO)/sample.jb2
	$(BUILD)/bin/jbg2 info $(DEMO)/sample.jb2
	$(BUILD)/bin/jbg2 decode $(DEMO)/sample.jb2 $(DEMO)/sample.pbm
	$(BUILD)/bin/jbg2 decode tests/data/conformance/serenity/bitmap.jbig2 $(DEMO)/bitmap.pbm
	@echo "Decoded $(DEMO)/sample.jb2 to $(DEMO)/sample.pbm and serenity/bitmap.jbig2 to $(DEMO)/bitmap.pbm"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
