#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (AddressSanitizer and UBSan on, linked
# against the same GCC-built Debian libraries and libstdc++ as the rest) and runs each
# for a bounded time, starting from its committed seed corpus. Fails on any crash,
# time-out, leak or sanitizer report, and prints each target's executions.
#
#   scripts/run-fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; with no TARGET every *_fuzz target runs. New inputs
# the fuzzer finds are kept in build-fuzz/corpus/ (not in the repository); a crashing
# input is written to build-fuzz/artifacts/ and named in the failure.
set -euo pipefail

seconds="${1:-60}"
shift || true

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build-fuzz"
jobs="${JOBS:-$(nproc)}"

# libstdc++ 12's <expected> checks __cpp_concepts >= 202002L, which clang 16 supports
# but does not announce yet.
concepts="-U__cpp_concepts -D__cpp_concepts=202002L"
# Boost.Stacktrace's names and lines come from GCC's own libbacktrace, whose header sits
# in GCC's private include folder; searched last, so clang's own headers win.
backtrace="-idirafter $(gcc -print-file-name=include)"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BENCH=OFF \
    -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$concepts $backtrace $sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build_dir" --target fuzz_targets -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build_dir"/fuzz/*_fuzz; do targets+=("$(basename "$binary")"); done
fi

mkdir -p "$build_dir/artifacts"
# The decoders accept lists and maps nested 1000 deep, which takes under 1 MiB of stack
# in a plain build; with the fuzzer's and the sanitizers' instrumentation each level's
# frames grow several times, and 8 MiB no longer holds them.
ulimit -s 65536 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
# A short allocation context: the recursive decoders make a new stack for every depth,
# and the sanitizer keeps each stack it saw for ever, which grew a long run past 2 GiB.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:malloc_context_size=8"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Names and lines in a report need a symbolizer; any LLVM version's will do.
symbolizer="$(command -v llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14 | head -n 1 || true)"
if [ -n "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="$symbolizer"; fi
failed=()
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  seeds="$source_dir/tests/fuzz/corpus/$name"
  corpus="$build_dir/corpus/$name"
  log="$build_dir/$target.log"
  mkdir -p "$corpus"
  # -close_fd_mask=1: the handlers' diagnostic lines on standard output would only slow
  # the run; the fuzzer's own reports go to standard error.
  status=0
  "$build_dir/fuzz/$target" "$corpus" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$name-" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "run-fuzz: $target FAILED (status $status) after ${runs:-?} executions; see $log" >&2
    grep -E '^==[0-9]+==|SUMMARY|Test unit written|runtime error' "$log" | head -n 20 >&2 || true
  else
    echo "run-fuzz: $target: ${runs:-?} executions in ${seconds} s, no crash"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
