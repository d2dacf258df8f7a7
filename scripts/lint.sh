#!/usr/bin/env bash
# The house style, checked: clang-format over every tracked C++ source, then clang-tidy
# (the checks in .clang-tidy) on shell/, cmd/, standin/ and tools/ from the build's compile
# commands. Fails on any formatting difference or finding.
#
#   scripts/lint.sh [BUILD_DIR]
#
# BUILD_DIR (default build/) must be configured: it holds compile_commands.json and the
# headers written at configure time.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$source_dir/build}"
jobs="${JOBS:-$(nproc)}"
clang_format="${CLANG_FORMAT:-clang-format-19}"
clang_tidy="${CLANG_TIDY:-clang-tidy-19}"
run_clang_tidy="${RUN_CLANG_TIDY:-run-clang-tidy-19}"

cd "$source_dir"
# key_ids.inc is generated; its layout is the generator's.
git ls-files -z '*.cc' '*.h' | xargs -0 "$clang_format" --dry-run --Werror
echo "lint: clang-format clean"

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "lint: $build_dir/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi
# Boost.Stacktrace includes GCC's libbacktrace header from GCC's private include folder,
# searched last so that clang's own headers win. libstdc++ 12 uses a function that clang
# deprecates under C++23 inside its own headers: that is not ours to mend.
"$run_clang_tidy" -quiet -p "$build_dir" -j "$jobs" -clang-tidy-binary "$(command -v "$clang_tidy")" \
  -header-filter "^$source_dir/(shell|cmd|standin|tools)/" \
  -extra-arg="-idirafter$(gcc -print-file-name=include)" \
  -extra-arg=-Wno-deprecated-declarations \
  "^$source_dir/(shell|cmd|standin|tools)/" > "$build_dir/lint-tidy.log" 2>&1 || {
  grep -E '(error|warning):' "$build_dir/lint-tidy.log" | sort -u
  echo "lint: clang-tidy found the above (whole output: $build_dir/lint-tidy.log)" >&2
  exit 1
}
echo "lint: clang-tidy clean"
