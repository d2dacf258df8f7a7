#!/usr/bin/env bash
# Shows the app window with the engine stand-in's demo: its colour follows the
# pointer and changes with the keys.
#   run-demo.sh BUNDLE SCREENSHOT
# With a display (DISPLAY set) the window opens there until you close it.
# Without one, the demo runs for a few seconds under a private Xvfb while the
# pointer moves and keys are pressed, SCREENSHOT is saved, and the window is
# closed as a window manager would; the exit status is the app's (0 when it
# closed cleanly).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUNDLE SCREENSHOT" >&2
  exit 2
fi
bundle=$1
screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$bundle/tarnwick" ]; then
  echo "run-demo: no executable at $bundle/tarnwick (build first)" >&2
  exit 1
fi

# EGL picks Wayland when told to, and crashes on an X11 display.
unset EGL_PLATFORM WAYLAND_DISPLAY
# The demo runs without a script.
unset TARNWICK_STANDIN_SCRIPT TARNWICK_STANDIN_TRACE

if [ -n "${DISPLAY:-}" ]; then
  exec "$bundle/tarnwick"
fi

mkdir -p "$(dirname "$screenshot")"
exec python3 "$here/../tests/e2e/harness.py" "$bundle" "$screenshot"
