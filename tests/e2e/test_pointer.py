"""Pointer input end to end: real input from xdotool (through XTEST) reaches the
engine stand-in as the pointer events the window's state calls for."""

import time

import harness

ADD, HOVER, REMOVE = 4, 6, 5
DOWN, MOVE, UP = 2, 3, 1
SCROLL = 1

# After the expected events have arrived, how long to watch for stray ones.
SETTLE_S = 0.3


def pointer_events(app):
    return [(e["phase"], e["x"], e["y"], e["buttons"]) for e in app.trace("FlutterEngineSendPointerEvent")]


class PointerInput(harness.TestCase):
    def start(self):
        # The window opens at the top-left corner, 800 x 600: start with the pointer away from it.
        self.display.mousemove(1500, 900)
        app = self.start_app({"steps": []})
        app.window()
        app.wait_trace("FlutterEngineSendWindowMetricsEvent")
        self.assertEqual(app.geometry()[:2], (0, 0), app.report())
        return app

    def expect(self, app, seen, want):
        """Waits for the events after the first `seen` ones and compares them with want; gives the new total."""
        harness.wait_for(lambda: len(pointer_events(app)) >= seen + len(want), timeout=10,
                         what=lambda: f"{len(want)} pointer events\n{app.report()}")
        time.sleep(SETTLE_S)
        got = pointer_events(app)[seen:]
        self.assertEqual(got, want, app.report())
        return seen + len(want)

    def test_entering_sends_add_then_hover(self):
        app = self.start()
        seen = self.expect(app, 0, [])
        app.mousemove(100, 120)
        seen = self.expect(app, seen, [(ADD, 100, 120, 0), (HOVER, 100, 120, 0)])
        app.mousemove(150, 130)
        self.expect(app, seen, [(HOVER, 150, 130, 0)])
        self.assertClosedCleanly(app)

    def test_left_click_sends_down_move_up_at_one_position(self):
        app = self.start()
        app.mousemove(200, 150)
        seen = self.expect(app, 0, [(ADD, 200, 150, 0), (HOVER, 200, 150, 0)])
        app.click(1)
        self.expect(app, seen, [(DOWN, 200, 150, 1), (MOVE, 200, 150, 1), (UP, 200, 150, 0)])
        self.assertClosedCleanly(app)

    def test_left_and_right_held_then_released_one_by_one(self):
        app = self.start()
        app.mousemove(50, 60)
        seen = self.expect(app, 0, [(ADD, 50, 60, 0), (HOVER, 50, 60, 0)])
        self.display.xdotool("mousedown", 1, "mousedown", 3, "mouseup", 1)
        seen = self.expect(app, seen, [(DOWN, 50, 60, 1), (MOVE, 50, 60, 3), (MOVE, 50, 60, 3), (MOVE, 50, 60, 2)])
        self.display.xdotool("mouseup", 3)
        seen = self.expect(app, seen, [(MOVE, 50, 60, 2), (UP, 50, 60, 0)])
        app.mousemove(55, 60)
        self.expect(app, seen, [(HOVER, 55, 60, 0)])
        self.assertClosedCleanly(app)

    def test_drag_out_with_a_button_held_keeps_the_pointer(self):
        app = self.start()
        app.mousemove(700, 300)
        seen = self.expect(app, 0, [(ADD, 700, 300, 0), (HOVER, 700, 300, 0)])
        self.display.xdotool("mousedown", 1)
        seen = self.expect(app, seen, [(DOWN, 700, 300, 1)])
        # The window keeps the pointer grab, so it goes on seeing the drag outside itself.
        self.display.mousemove(1200, 310)
        seen = self.expect(app, seen, [(MOVE, 1200, 310, 1)])
        self.display.xdotool("mouseup", 1)
        # Released outside: the up first, then the pointer leaves.
        self.expect(app, seen, [(MOVE, 1200, 310, 1), (UP, 1200, 310, 0), (HOVER, 1200, 310, 0),
                                (REMOVE, 1200, 310, 0)])
        self.assertClosedCleanly(app)

    def test_wheel_notches_scroll_at_the_cursor(self):
        app = self.start()
        app.mousemove(300, 200)
        harness.wait_for(lambda: len(pointer_events(app)) == 2, what=lambda: app.report())
        # X buttons 4 and 5 turn the wheel away from and towards the user; 6 and 7 tilt it.
        for button, dx, dy in [(4, 0, -100), (5, 0, 100), (6, -100, 0), (7, 100, 0)]:
            with self.subTest(button=button):
                before = len(app.trace("FlutterEngineSendPointerEvent"))
                app.click(button)
                event = app.wait_trace("FlutterEngineSendPointerEvent", count=before + 1)
                self.assertEqual((event["phase"], event["signal_kind"], event["x"], event["y"], event["buttons"]),
                                 (HOVER, SCROLL, 300, 200, 0), app.report())
                self.assertEqual((event["scroll_delta_x"], event["scroll_delta_y"]), (dx, dy), app.report())
        time.sleep(SETTLE_S)
        self.assertEqual(len(app.trace("FlutterEngineSendPointerEvent")), 2 + 4, app.report())
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
