#!/usr/bin/env bash
# Builds the whole suite under one sanitizer preset (asan or tsan) and runs it with ctest.
# A run fails on any sanitizer report, also one from a child process that an end-to-end
# test started and then killed: every instrumented process writes its reports to a file
# of its own under <build dir>/sanitizer-reports, and any such file fails the run.
#
#   scripts/run-sanitizers.sh asan|tsan [ctest arguments...]
#
# JOBS (default: the number of cores) sets the build's and ctest's parallelism.
set -euo pipefail

preset="${1:-}"
shift || true
case "$preset" in
  asan | tsan) ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments...]" >&2
    exit 2
    ;;
esac

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$source_dir/build-$preset"
jobs="${JOBS:-$(nproc)}"
reports="$build_dir/sanitizer-reports"

cd "$source_dir"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

rm -rf "$reports"
mkdir -p "$reports"

# The end-to-end harness adds its suppressions for Mesa, which is not instrumented,
# to these options for the app it starts (it extends LSAN_OPTIONS and TSAN_OPTIONS).
common="log_path=$reports/report:log_exe_name=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export TSAN_OPTIONS="$common:halt_on_error=0:exitcode=66:second_deadlock_stack=1"

status=0
ctest --preset "$preset" -j "$jobs" "$@" || status=$?

shopt -s nullglob
found=("$reports"/report*)
if [ ${#found[@]} -ne 0 ]; then
  echo "run-sanitizers: $preset: ${#found[@]} sanitizer report(s):" >&2
  for report in "${found[@]}"; do
    echo "==== $report" >&2
    head -n 60 "$report" >&2
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "run-sanitizers: $preset: FAILED" >&2
else
  echo "run-sanitizers: $preset: clean"
fi
exit "$status"
