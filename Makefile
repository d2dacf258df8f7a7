# The two commands of the quick start: `make run` and `make test`. Both do all
# the set-up on a fresh Debian 12 machine.

JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build build -j $(JOBS)

# Runs the app window with the stand-in engine's demo; with no display, under
# Xvfb for a few seconds, saving build/screenshot.png.
run: build
	./scripts/run-demo.sh build/bundle build/screenshot.png

test: build
	ctest --preset default -j $(JOBS)

bench: build
	./bench/run.sh build

clean:
	rm -rf build build-asan build-tsan
