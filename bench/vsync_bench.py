"""Frame pacing through the running executable: the stand-in animates (asks for
a frame through the vsync callback, draws when the baton is answered, asks
again) on a private Xvfb whose fake vblanks run at 60 and at 144 Hz, and the
same animation without a vsync callback, paced by the engine's own 60 Hz timer,
is the baseline. For each:

- frames per second against the display's rate (the slope of frame starts over
  the run), the figure whose ratio to the display's rate is the target;
- frame-start intervals, median and p99;
- the time from the engine's baton to FlutterEngineOnVsync, median and p99
  (the stand-in stamps both), with the target of one period plus 2 ms at p99;
- with vblank pacing, the share of frames that start on the vblank after the
  previous frame's, judged against the vblanks a Present client of the
  benchmark's own heard on the window (tests/e2e/apps/vblank_recorder).

    python3 bench/vsync_bench.py BUILD_DIR

Targets: at 144 Hz at least 0.99 of the display's rate; p99 from baton to answer
at most one period plus 2 ms. They are printed beside the figures, not enforced.
"""

import bisect
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "common"))
import harness  # noqa: E402
from stand_in_trace import percentile  # noqa: E402
import test_vsync  # noqa: E402  (the modes whose timings give exact rates)

SECONDS = 4.0


def run(display, bundle, pacing):
    script = {"steps": [{"sleep_ms": 500}, {"animate": {"ms": int(SECONDS * 1000)}}]}
    app = harness.App(display, script, executable="vsync_app", bundle=bundle, env={"VSYNC_APP_PACING": pacing}).start()
    try:
        window = app.window(timeout=20)
        recorder = test_vsync.Recorder(display, window, SECONDS + 30, bundle) if pacing == "vblank" else None
        app.wait_trace("animation", timeout=SECONDS + 20)
        vblanks = recorder.vblanks() if recorder else {}
        if app.close() != 0:
            raise harness.HarnessError(app.report())
        if pacing == "engine":
            # The engine's own timer: the frames it drew, at the times it drew them.
            starts = [line["t_us"] * 1000 for line in app.trace("frame")]
            waits = []
            vblanks = {}
        else:
            answers = app.trace("FlutterEngineOnVsync")
            starts = [line["frame_start_time_nanos"] for line in answers]
            waits = [line["waited_ns"] / 1e6 for line in answers]
        if vblanks:
            # Only the frames from the recorder's start on can be judged.
            starts = [start for start in starts if start >= min(vblanks)]
        return starts, waits, vblanks
    finally:
        app.cleanup()


def on_consecutive_vblanks(rate, starts, vblanks):
    """The share of frames on the vblank after the previous frame's (within a
    quarter period of a vblank the recorder heard: two clients' times of one
    fake vblank differ by up to a millisecond under Xvfb)."""
    heard = sorted(vblanks)
    quarter = 1e9 / rate / 4

    def number(start):
        at = bisect.bisect_left(heard, start)
        nearest = min(heard[max(at - 1, 0):at + 1], key=lambda ust: abs(ust - start))
        return vblanks[nearest] if abs(nearest - start) < quarter else None

    numbers = [number(start) for start in starts]
    good = sum(1 for a, b in zip(numbers, numbers[1:]) if a is not None and b == a + 1)
    return good / (len(numbers) - 1)


def report(rate, pacing, starts, waits, vblanks):
    fps = (len(starts) - 1) / ((starts[-1] - starts[0]) / 1e9)
    intervals = [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]
    label = f"vsync: {rate} Hz, {pacing}"
    print(f"{label}: {fps:.2f} frames per second, ratio {fps / rate:.4f} of the display's rate"
          + (" (target at least 0.99)" if pacing == "vblank" else ""))
    print(f"{label}: frame-start interval median {statistics.median(intervals):.3f} ms, "
          f"p99 {percentile(intervals, 0.99):.3f} ms (a period is {1000 / rate:.3f} ms)")
    if vblanks:
        share = on_consecutive_vblanks(rate, starts, vblanks)
        print(f"{label}: {100 * share:.2f} % of frames on the vblank after the previous frame's, "
              f"ratio {share / 0.99:.4f} of 99 % (target at least 1)")
    if waits:
        allowed = 1000 / rate + 2
        p99 = percentile(waits, 0.99)
        print(f"{label}: baton to FlutterEngineOnVsync median {statistics.median(waits):.3f} ms, p99 {p99:.3f} ms, "
              f"ratio {p99 / allowed:.3f} of one period plus 2 ms (target at most 1)")


def main():
    if len(sys.argv) != 2:
        print("usage: vsync_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    bundle = os.path.join(os.path.abspath(sys.argv[1]), "bundle")
    for rate in (60, 144):
        display = harness.Display(server_args=("-fakescreenfps", str(rate))).start()
        try:
            for mode in test_vsync.MODES.values():
                display.xrandr("--newmode", *mode)
                display.xrandr("--addmode", "screen", mode[0])
            test_vsync.use_mode(display, rate)
            for pacing in ("vblank", "timer", "engine"):
                starts, waits, vblanks = run(display, bundle, pacing)
                report(rate, pacing, starts, waits, vblanks)
        finally:
            display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
