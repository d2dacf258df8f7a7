"""The main loop and shutdown of the real executable against the engine stand-in:
engine tasks and frames on the main thread, the window-move refresh, and the
close that shuts the engine down before the windows go."""

import time
import unittest

import harness


class MainLoop(harness.TestCase):
    def calls(self, app):
        return [line["call"] for line in app.trace()]

    def test_frames_reach_the_window(self):
        app = self.start_app({"steps": [{"frame": [255, 0, 0]}, {"sleep_ms": 300}, {"frame": [0, 200, 0]}]})
        first = app.wait_trace("frame")
        self.assertTrue(first["make_current"] and first["present"], first)
        self.assertEqual(first["fbo"], 0)
        app.wait_trace("frame", count=2)
        # The second frame replaced the first: the window shows what the engine drew last.
        harness.wait_for(lambda: app.screenshot().pixel(400, 300) == (0, 200, 0),
                         what=lambda: f"the second frame's colour, not {app.screenshot().pixel(400, 300)}")
        self.assertClosedCleanly(app)

    def test_closing_the_window_shuts_the_engine_down_and_exits_0(self):
        for script in ({"steps": [{"frame": [0, 0, 255]}]}, {"shutdown_result": 3}):
            with self.subTest(script=script):
                app = self.start_app(script)
                app.window()
                app.wait_trace("FlutterEngineSendWindowMetricsEvent")
                self.assertClosedCleanly(app)
                calls = self.calls(app)
                self.assertEqual(calls.count("FlutterEngineShutdown"), 1, calls)
                shutdown = calls.index("FlutterEngineShutdown")
                self.assertFalse([c for c in calls[shutdown + 1:] if c.startswith("FlutterEngineSend")],
                                 "nothing is sent to the engine after its shutdown")

    def test_timed_tasks_run_while_the_window_is_idle(self):
        app = self.start_app({"steps": [{"task": {"delay_ms": 200, "id": "later"}},
                                         {"task": {"delay_ms": -50, "id": "overdue"}}]})
        overdue = app.wait_trace("task_run", id="overdue")
        later = app.wait_trace("task_run", id="later")
        self.assertGreaterEqual(later["late_us"], 0, "a task never runs before its time")
        self.assertLess(overdue["t_us"], later["t_us"])
        self.assertClosedCleanly(app)

    def test_tasks_still_pending_at_close_are_not_run(self):
        app = self.start_app({"steps": [{"task": {"delay_ms": 60000, "id": "never"}},
                                         {"task": {"delay_ms": 0, "id": "now"}}]})
        app.wait_trace("task_run", id="now")
        self.assertClosedCleanly(app, timeout=10)
        self.assertEqual(app.trace("task_run", id="never"), [])
        self.assertIn("FlutterEngineShutdown", self.calls(app))

    def test_a_window_move_sends_the_metrics_again_once_it_settles(self):
        app = self.start_app({})
        app.wait_trace("FlutterEngineSendWindowMetricsEvent")
        # The trace's clock is the monotonic clock, as is Python's.
        for x in (100, 140, 180, 220):
            app.move(x, 150)
        last_move_us = time.monotonic() * 1e6
        settled = app.wait_trace("FlutterEngineSendWindowMetricsEvent",
                                 predicate=lambda line: line["t_us"] > last_move_us)
        # Nothing but the debounced refresh comes this late: it waits 50 ms after the last move.
        self.assertGreater(settled["t_us"] - last_move_us, 30_000, app.report())
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    unittest.main()
