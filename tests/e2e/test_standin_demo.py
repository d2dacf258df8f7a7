"""The app with the stand-in's demo: its frames reach the window, their colour
follows the pointer and the keys, and closing the window ends the run cleanly."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def demo_colour(x, y, width, height, blue):
    """The colour the demo draws for a pointer at (x, y) in a window of that size."""
    return (int(min(max(x / width, 0), 1) * 255), int(min(max(y / height, 0), 1) * 255), blue)


class DemoTest(harness.TestCase):
    def wait_window_colour(self, app, colour):
        """Waits until the window's centre shows the colour (a frame may still be on its way to the screen)."""
        def shown():
            image = app.screenshot()
            return image.pixel(image.width // 2, image.height // 2) == colour
        harness.wait_for(shown, timeout=10, what=lambda: f"the window to show {colour}\n{app.report()}")

    def test_frames_follow_the_pointer_and_keys_and_closing_ends_cleanly(self):
        app = self.start_app()
        first = app.wait_trace("frame")
        self.assertTrue(first["make_current"] and first["present"], first)
        _, _, width, height = app.geometry()

        app.mousemove(width // 4, height // 2)
        colour = demo_colour(width // 4, height // 2, width, height, first["b"])
        app.wait_trace("frame", r=colour[0], g=colour[1])
        self.wait_window_colour(app, colour)

        app.focus()
        app.key("a")
        keyed = app.wait_trace("frame", predicate=lambda line: line["b"] != first["b"])
        self.assertEqual((keyed["r"], keyed["g"]), colour[:2], "a key changes blue only")
        self.wait_window_colour(app, (keyed["r"], keyed["g"], keyed["b"]))

        self.assertClosedCleanly(app)
        shutdown = app.trace("FlutterEngineShutdown")
        self.assertEqual(len(shutdown), 1, app.report())
        self.assertEqual(shutdown[0]["on_main"], True)

    def test_an_idle_demo_stops_drawing(self):
        app = self.start_app()
        app.wait_trace("frame")

        # Frames come only when something changes: once the start-up events are
        # through, a window left alone gets no more (a demo drawing at 60 Hz
        # never settles).
        def settled():
            before = len(app.trace("frame"))
            time.sleep(0.4)
            return len(app.trace("frame")) == before
        harness.wait_for(settled, timeout=8, interval=0, what=lambda: "the idle demo to stop drawing\n" + app.report())
        self.assertClosedCleanly(app)

if __name__ == "__main__":
    harness.main()
