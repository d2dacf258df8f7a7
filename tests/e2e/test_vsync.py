"""Frame pacing against a real X server's Present extension: the stand-in's
animation asks for a frame through the vsync callback and draws when its baton
is answered; the test records the window's vblanks with a Present client of its
own and judges the frame starts against them.

Xvfb fakes vblanks at -fakescreenfps from a millisecond timer, one timer per
request: single intervals are 6.1 or 7.2 ms at 144 Hz, and two clients asking
about the same vblank hear times up to about a millisecond apart. So a frame
start "falls on" a vblank the recorder heard when it lies within a quarter of a
period of it, rates are judged by the slope of frame starts over seconds, and
the vblank's number tells whether frames came on consecutive vblanks.
"""

import bisect
import os
import subprocess
import unittest

import harness

# (rate, modeline): the modes whose RandR timings give exactly these rates.
MODES = {
    144: ("1920x1080_144", "356.40", "1920", "2008", "2052", "2200", "1080", "1084", "1089", "1125", "+hsync", "+vsync"),
    60: ("1920x1080_60", "148.50", "1920", "2008", "2052", "2200", "1080", "1084", "1089", "1125", "+hsync", "+vsync"),
}
ANIMATION_MS = 3000
# The suite runs beside other tests on a shared machine, where any thread, the
# shell's main thread and the X server included, is now and then held up for a
# frame or more (under a whole suite on a loaded machine, up to one frame in ten
# at 144 Hz). These bounds still tell a shell that paces by the display from one
# that misses every other vblank (half the rate, no frame on the next vblank) or
# runs a 60 Hz timer (starts on no vblank); the targets proper (0.5 % of the
# rate, 99 % of frames on consecutive vblanks) are figures of
# bench/vsync_bench.py, measured on a quiet machine.
RATE_TOLERANCE = 0.1
ON_TIME = 0.8
# A sanitizer build runs several times slower, the stand-in's threads and the
# main thread alike: there the rates and the vblanks are not judged, only what
# holds at any speed (answers on the main thread, each frame's period, no baton
# left at the end).
TIMED = not harness.instrumented()
# Time for the window to show and the recorder to start before the animation does.
LEAD_MS = 1000


def use_mode(display, rate):
    name = MODES[rate][0]
    display.xrandr("--output", "screen", "--mode", name)


class Recorder:
    """vblank_recorder on the app's window: {ust in ns: msc} of every vblank it heard."""

    def __init__(self, display, window, seconds, bundle=None):
        program = os.path.join(bundle or harness.BUNDLE, "vblank_recorder")
        self.process = subprocess.Popen([program, str(seconds), str(window)],
                                        env=display.client_env(), stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise harness.HarnessError("vblank_recorder did not start")

    def vblanks(self):
        self.process.kill()
        out, _ = self.process.communicate(timeout=10)
        heard = {}
        for line in out.splitlines():
            ust, msc = map(int, line.split())
            heard[ust * 1000] = msc
        return heard


class Pacing(harness.TestCase):
    RATE = 144

    @classmethod
    def setUpClass(cls):
        cls.DISPLAY_OPTIONS = {"server_args": ("-fakescreenfps", str(cls.RATE))}
        super().setUpClass()
        for mode in MODES.values():
            cls.display.xrandr("--newmode", *mode)
            cls.display.xrandr("--addmode", "screen", mode[0])
        use_mode(cls.display, cls.RATE)

    def period_ns(self):
        return round(1e9 / self.RATE)

    def animate(self, executable="tarnwick", env=None, record=True):
        """Runs an animation of ANIMATION_MS; gives (frames, vblanks heard, app)."""
        app = self.start_app({"steps": [{"sleep_ms": LEAD_MS}, {"animate": {"ms": ANIMATION_MS}}]},
                             executable=executable, env=env)
        recorder = Recorder(self.display, app.window(), 60) if record else None
        app.wait_trace("animation", timeout=30)
        vblanks = recorder.vblanks() if recorder else {}
        self.assertClosedCleanly(app)
        shutdown = app.trace("FlutterEngineShutdown")[0]
        self.assertEqual(shutdown["unanswered_batons"], 0, "every baton is answered before the engine stops")
        frames = app.trace("FlutterEngineOnVsync")
        self.assertTrue(frames, app.report())
        self.assertEqual([f for f in frames if "error" in f or not f["on_main"]], [],
                         "every answer is accepted, and given on the main thread")
        animation = app.trace("animation")[0]
        self.assertFalse(animation["lost_baton"], animation)
        return frames, vblanks, app

    def shells_share(self, frames):
        """The pairs of consecutive frames whose second baton the engine asked for
        within a period of the first frame's start: a frame it asked for later
        than that is late by the engine's doing, not the shell's. On a loaded
        machine the stand-in's own thread is held up now and then; such frames
        are left out, and may be no more than a few."""
        pairs = []
        for first, second in zip(frames, frames[1:]):
            asked = second["t_us"] * 1000 - second["waited_ns"]
            if asked - first["frame_start_time_nanos"] < self.period_ns():
                pairs.append((first, second))
        self.assertGreaterEqual(len(pairs), 0.8 * (len(frames) - 1), "the engine itself was late too often to judge")
        return pairs

    def rate_of(self, frames):
        """Frames per second of the shell's share: frames over the time they took, over seconds."""
        pairs = self.shells_share(frames)
        span = sum(second["frame_start_time_nanos"] - first["frame_start_time_nanos"] for first, second in pairs)
        self.assertGreaterEqual(span / 1e9, 2.0)
        return len(pairs) / (span / 1e9)

    def assertFramesFollowTheVblanks(self, frames, vblanks):
        # Judged from the recorder's first vblank on: it starts once the window shows.
        heard = sorted(vblanks)
        frames = [f for f in frames if f["frame_start_time_nanos"] >= heard[0]]
        for frame in frames:
            self.assertAlmostEqual(frame["frame_target_time_nanos"] - frame["frame_start_time_nanos"],
                                   self.period_ns(), delta=self.period_ns() * 0.01)
        if not TIMED:
            return
        self.assertAlmostEqual(self.rate_of(frames), self.RATE, delta=self.RATE * RATE_TOLERANCE)

        # A frame is on time when it starts on a vblank the recorder heard and the
        # next frame on the vblank after it. The recorder, held up itself on a loaded
        # machine, misses a vblank now and then: a pair of frames around a vblank it
        # missed cannot be judged and is left out.
        by_number = {msc: ust for ust, msc in vblanks.items()}

        def vblank_of(frame):
            start = frame["frame_start_time_nanos"]
            at = bisect.bisect_left(heard, start)
            nearest = min(heard[max(at - 1, 0):at + 1], key=lambda ust: abs(ust - start))
            return vblanks[nearest] if abs(nearest - start) < self.period_ns() / 4 else None

        pairs = self.shells_share(frames)
        judged = on_time = 0
        for first, second in pairs:
            a = vblank_of(first)
            if a is not None and a + 1 not in by_number:
                continue
            judged += 1
            on_time += a is not None and vblank_of(second) == a + 1
        self.assertGreaterEqual(judged, 0.9 * len(pairs), "the recorder missed too many vblanks to judge")
        self.assertGreaterEqual(on_time / judged, ON_TIME,
                                f"{judged - on_time} of {judged} frames were not on the next vblank")

    def test_the_animation_gets_a_frame_on_every_vblank(self):
        frames, vblanks, _ = self.animate()
        self.assertFramesFollowTheVblanks(frames, vblanks)

    def test_with_the_timer_chosen_batons_are_answered_at_the_monitors_rate(self):
        frames, _, _ = self.animate("vsync_app", env={"VSYNC_APP_PACING": "timer"}, record=False)
        for frame in frames:
            self.assertEqual(frame["frame_target_time_nanos"] - frame["frame_start_time_nanos"], self.period_ns())
        if not TIMED:
            return
        self.assertAlmostEqual(self.rate_of(frames), self.RATE, delta=self.RATE * RATE_TOLERANCE)
        # On the timer's grid: every start a whole number of periods after the first.
        starts = [f["frame_start_time_nanos"] for f in frames]
        for start in starts:
            periods = (start - starts[0]) / self.period_ns()
            self.assertAlmostEqual(periods, round(periods), delta=0.01)

    def test_the_engine_is_told_the_monitors_rate_size_and_pixel_ratio(self):
        app = self.start_app({})
        update = app.wait_trace("FlutterEngineNotifyDisplayUpdate")
        metrics = app.wait_trace("FlutterEngineSendWindowMetricsEvent")
        self.assertEqual(update["result"], 0, update)
        self.assertEqual(update["update_type"], 0, "kFlutterEngineDisplaysUpdateTypeStartup")
        self.assertEqual(len(update["displays"]), 1, update)
        display = update["displays"][0]
        self.assertEqual(display["struct_size"], 56)
        self.assertTrue(display["single_display"])
        self.assertEqual(display["refresh_rate"], float(self.RATE), "exact, from the mode's timings")
        self.assertEqual((display["width"], display["height"]), (1920, 1080))
        self.assertEqual(display["device_pixel_ratio"], metrics["pixel_ratio"])
        run = app.trace("FlutterEngineRun")[0]
        self.assertIn("vsync_callback", run["set_members"])
        self.assertClosedCleanly(app)


class Pacing60(Pacing):
    RATE = 60


class FollowingTheMonitor(harness.TestCase):
    DISPLAY_OPTIONS = {"server_args": ("-fakescreenfps", "144")}

    def test_a_mode_change_changes_the_frame_period(self):
        for mode in MODES.values():
            self.display.xrandr("--newmode", *mode)
            self.display.xrandr("--addmode", "screen", mode[0])
        use_mode(self.display, 144)
        try:
            app = self.start_app({"steps": [{"animate": {"ms": 5000}}]})
            app.wait_trace("FlutterEngineOnVsync", predicate=lambda f: f["frame_target_time_nanos"]
                           - f["frame_start_time_nanos"] == round(1e9 / 144))
            use_mode(self.display, 60)
            app.wait_trace("FlutterEngineOnVsync", predicate=lambda f: f["frame_target_time_nanos"]
                           - f["frame_start_time_nanos"] == round(1e9 / 60))
            self.assertClosedCleanly(app)
        finally:
            use_mode(self.display, 144)

    def test_without_a_vsync_callback_the_engine_paces_itself(self):
        app = self.start_app({"steps": [{"animate": {"ms": 1000}}]}, executable="vsync_app",
                             env={"VSYNC_APP_PACING": "engine"})
        animation = app.wait_trace("animation")
        self.assertFalse(animation["vsync_callback"])
        self.assertNotIn("vsync_callback", app.trace("FlutterEngineRun")[0]["set_members"])
        self.assertEqual(app.trace("FlutterEngineOnVsync"), [])
        # Its own 60 Hz timer: about 60 frames in the second.
        if TIMED:
            self.assertAlmostEqual(animation["frames"], 60, delta=3)
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
