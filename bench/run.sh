#!/usr/bin/env bash
# Runs every benchmark of a build and prints the ratio lines they report.
#
#   bench/run.sh [BUILD_DIR]        (default: build)
#
# Each bench/*_bench binary in BUILD_DIR/bench and each bench/*.py script is run
# in turn (a script gets the build directory as its argument); their whole
# output is shown, then the lines that carry a ratio are repeated as a summary.
# The benchmarks open windows: without DISPLAY a private Xvfb is started for
# the run and stopped afterwards.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
log="$(mktemp)"
xvfb_pid=""

cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$log"
}
trap cleanup EXIT

# EGL picks the wrong platform on an X11 display when these point elsewhere.
unset EGL_PLATFORM WAYLAND_DISPLAY

if [[ -z "${DISPLAY:-}" ]]; then
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.05
  done
  if [[ ! -s "$display_file" ]]; then
    echo "run.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  rm -f "$display_file"
fi

status=0
shopt -s nullglob
for bench in "$build"/bench/*_bench; do
  [[ -x "$bench" ]] || continue
  echo "== $(basename "$bench")"
  if ! "$bench" 2>&1 | tee -a "$log"; then
    echo "run.sh: $(basename "$bench") failed" | tee -a "$log" >&2
    status=1
  fi
done
for script in "$here"/*.py; do
  echo "== $(basename "$script")"
  if ! python3 "$script" "$build" 2>&1 | tee -a "$log"; then
    echo "run.sh: $(basename "$script") failed" | tee -a "$log" >&2
    status=1
  fi
done

echo
echo "== ratios"
grep -iwE 'ratio|figure' "$log" || echo "(no ratio lines)"
exit "$status"
