# make run: install what is missing, build, start the service and the desktop shell.
# make test: the same install and build, then every test suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
VELTRA_WERROR ?= OFF

.PHONY: all setup build pages run test bench clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -DVELTRA_WERROR=$(VELTRA_WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)
	@node scripts/build-asr.mjs --out $(BUILD_DIR)/asr >/dev/null

pages: setup
	@node scripts/build-pages.mjs

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD_DIR)
