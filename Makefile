# The two commands of the quick start: `make run` and `make test`. Both do all
# the set-up on a fresh Debian 12 machine.
#
# `make run` installs only the packages of the demo and builds only the executable, the
# engine stand-in and the bundle files; `make build` builds everything, tests and
# benchmarks included.
#
# `make test` first checks the house style (`make lint`), then runs the whole suite
# (unit, end-to-end and stress tests) on the default build, then again under
# AddressSanitizer with LeakSanitizer and UBSan, and under
# ThreadSanitizer, then every fuzz target for FUZZ_TEST_SECONDS each; it fails on any
# test failure, sanitizer report or fuzzer crash.

JOBS ?= $(shell nproc)
# Seconds of `make soak` (not part of `make test`): ten minutes; less for a quick try.
SOAK_SECONDS ?= 600
# Seconds per fuzz target: in `make test`, and in the longer `make fuzz`.
FUZZ_TEST_SECONDS ?= 60
FUZZ_SECONDS ?= 600
# The LLVM release whose clang-format and clang-tidy keep the house style: Debian 12's
# newest, and the first there whose clang parses libstdc++ 12's <expected> unaided.
LLVM_VERSION := 19

.PHONY: all deps deps-run configure build lint run test test-default test-asan test-tsan test-sanitizers test-fuzz fuzz bench soak clean

all: build

deps:
	./scripts/install-deps.sh test

deps-run:
	./scripts/install-deps.sh run

configure: deps
	cmake --preset default

build: configure
	cmake --build build -j $(JOBS)

# Runs the app window with the stand-in engine's demo; with no display, under
# Xvfb for a few seconds, saving build/screenshot.png. A first configure leaves the
# tests and benchmarks out (their packages may be missing); a build directory that is
# configured already keeps its settings, and only the demo's targets are built either way.
run: deps-run
	@if [ ! -f build/build.ninja ]; then cmake --preset run; fi
	cmake --build --preset run -j $(JOBS)
	./scripts/run-demo.sh build/bundle build/screenshot.png

# Formatting and static analysis (scripts/lint.sh); the first stage of `make test`.
lint: configure
	JOBS=$(JOBS) CLANG_FORMAT=clang-format-$(LLVM_VERSION) CLANG_TIDY=clang-tidy-$(LLVM_VERSION) \
	  RUN_CLANG_TIDY=run-clang-tidy-$(LLVM_VERSION) ./scripts/lint.sh build

test: lint test-default test-sanitizers test-fuzz

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	JOBS=$(JOBS) ./scripts/run-sanitizers.sh asan

test-tsan: deps
	JOBS=$(JOBS) ./scripts/run-sanitizers.sh tsan

test-sanitizers: test-asan test-tsan

test-fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzz.sh $(FUZZ_TEST_SECONDS)

fuzz: deps
	JOBS=$(JOBS) ./scripts/run-fuzz.sh $(FUZZ_SECONDS)

bench: build
	./bench/run.sh build

# Mixed traffic and real input against the real executable for SOAK_SECONDS,
# printing its memory, threads and descriptors every 30 s; fails on growth.
soak: build
	python3 tests/soak.py build/bundle --seconds $(SOAK_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
