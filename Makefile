# make run: install what is missing, build, start the service and the desktop shell.
# make test: the same install and build, then every test suite and a short fuzzing run.
# make fuzz: the libFuzzer harnesses (clang, AddressSanitizer) in build-fuzz/; scripts/fuzz runs them.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
VELTRA_WERROR ?= OFF

.PHONY: all setup build pages run test bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -DVELTRA_WERROR=$(VELTRA_WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)
	@node scripts/build-asr.mjs --out $(BUILD_DIR)/asr >/dev/null
	@node scripts/build-ocr.mjs --out $(BUILD_DIR)/ocr >/dev/null

pages: setup
	@node scripts/build-pages.mjs

run: build
	@scripts/run

# A Release build: clang 14 cannot emit debug information for some of the coroutines here.
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELTRA_FUZZ=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@ASAN_OPTIONS=detect_leaks=0 cmake --build build-fuzz -j$(JOBS) --target request_fuzz asset_fuzz link_fuzz

test: build fuzz
	@scripts/test

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD_DIR) build-fuzz
