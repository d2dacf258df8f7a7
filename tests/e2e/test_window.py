"""Window metrics end to end: the size and pixel ratio the engine stand-in is
told at start, after a burst of window moves, and on two monitors of known
physical sizes."""

import time
import unittest

import harness

METRICS = "FlutterEngineSendWindowMetricsEvent"


def ratio(width_px, width_mm):
    """The pixel ratio of a monitor as Flutter counts it: dots per inch over 160."""
    return width_px / (width_mm / 25.4) / 160


class Metrics(harness.TestCase):
    def start(self):
        # Keep the pointer off the window so that only metrics happen.
        self.display.mousemove(1500, 900)
        app = self.start_app({"steps": []})
        app.window()
        app.wait_trace(METRICS)
        return app

    def test_first_metrics_carry_the_framebuffer_and_the_floor_ratio(self):
        app = self.start()
        first = app.trace(METRICS)[0]
        # Xvfb reports 96 dpi, a ratio of 0.6, raised to 1.0.
        self.assertEqual((first["width"], first["height"], first["pixel_ratio"]), (800, 600, 1.0), app.report())
        self.assertClosedCleanly(app)

    def test_a_burst_of_moves_sends_one_metrics_event_after_the_last(self):
        app = self.start()
        # Let the window's first exposure and its refresh pass.
        time.sleep(0.5)
        before = len(app.trace(METRICS))
        window = app.window()
        # Five moves 30 ms apart: each within the 50 ms of the one before, the burst longer than 50 ms.
        moves = []
        for step in range(5):
            moves += ["windowmove", window, 100 + 20 * step, 50]
            if step < 4:
                moves += ["sleep", "0.03"]
        first_move_us = time.monotonic() * 1e6
        self.display.xdotool(*moves)
        last_move_us = time.monotonic() * 1e6
        time.sleep(0.6)
        after = app.trace(METRICS)[before:]
        self.assertEqual(len(after), 1, app.report())
        event = after[0]
        self.assertEqual(app.geometry()[:2], (180, 50))
        self.assertEqual((event["width"], event["height"]), (800, 600))
        self.assertGreaterEqual(event["t_us"] - first_move_us, 120_000 + 50_000, app.report())
        # About 50 ms after the last move: the debounce, plus at most one 25 ms wait of the main loop.
        self.assertGreater(event["t_us"] - last_move_us, 35_000, app.report())
        self.assertLess(event["t_us"] - last_move_us, 250_000, app.report())
        self.assertClosedCleanly(app)


class ContentScale(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.display.set_resources("Xft.dpi: 192\n")
        self.addCleanup(self.display.clear_resources)

    def test_low_density_is_raised_by_the_content_scale(self):
        self.display.mousemove(1900, 1070)
        app = self.start_app({"steps": []})
        first = app.wait_trace(METRICS)
        # 96 dpi is 0.6, times the content scale of 2; the window is scaled to the monitor too.
        self.assertAlmostEqual(first["pixel_ratio"], 1.2, places=3, msg=app.report())
        self.assertEqual((first["width"], first["height"]), (1600, 1200), app.report())
        self.assertClosedCleanly(app)


class TwoMonitors(harness.TestCase):
    """Xorg's dummy driver: DUMMY0 1920 px at 0,0 and DUMMY1 1280 px at 1920,0, sizes set here."""

    DISPLAY_OPTIONS = {"dual": True}
    LEFT_MM, RIGHT_MM = 200, 160

    @classmethod
    def setUpClass(cls):
        try:
            super().setUpClass()
        except harness.HarnessError as error:
            raise unittest.SkipTest(f"Xorg with the dummy driver cannot start here: {error}")

    def test_ratio_follows_the_monitor_under_the_centre(self):
        # GLFW takes a monitor without both sizes for one of 96 dpi.
        self.display.xrandr("--output", "DUMMY0", "--set", "WIDTH_MM", str(self.LEFT_MM), "--set", "HEIGHT_MM", "113")
        self.display.xrandr("--output", "DUMMY1", "--set", "WIDTH_MM", str(self.RIGHT_MM), "--set", "HEIGHT_MM", "128")
        # The driver takes the new sizes into the screen resources only at the next full query;
        # until then a client asking for the current resources, as GLFW does, sees the old ones.
        self.display.xrandr("--query")
        self.display.mousemove(3000, 1000)
        app = self.start_app({"steps": []})
        left, right = ratio(1920, self.LEFT_MM), ratio(1280, self.RIGHT_MM)
        first = app.wait_trace(METRICS)
        self.assertAlmostEqual(first["pixel_ratio"], left, places=6, msg=app.report())

        # 800 x 600: a window at x 2000 has its centre at 2400, on the right monitor; at
        # x 1520 its centre is at 1920, the shared edge, which belongs to the first monitor.
        for x, want in [(2000, right), (1520, left), (1521, right), (0, left)]:
            with self.subTest(x=x):
                # The trace's clock is the monotonic one: only metrics sent after this move count.
                # Under load a refresh of the window's earlier place can still arrive after the move,
                # so the test waits for the metrics of the monitor the window has moved to.
                moved_us = time.monotonic_ns() // 1000
                app.move(x, 100)
                app.wait_trace(METRICS, predicate=lambda line, since=moved_us, want=want:
                               line["t_us"] >= since and abs(line["pixel_ratio"] - want) < 1e-6)
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
