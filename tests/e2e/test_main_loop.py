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

    def test_a_thread_that_asks_for_the_loop_after_it_ended_reaches_glfw_no_more(self):
        # texture_app's late thread hands work to the main loop 3 s after start, which wakes the loop.
        app = self.start_app({}, executable="texture_app", env={"TEXTURE_APP_LATE_MS": "3000"})
        app.window()
        app.wait_stdout("texture_app: thread registered")
        app.request_close()
        self.assertEqual(app.wait(), 0, app.report())
        self.assertEqual(app.lines()[-1], "tarnwick: closing application", app.report())
        self.assertNotIn("glfw.PostEmptyEvent()", app.stdout)
        self.assertEqual(app.stderr, "", "no stack trace")

class LostServer(harness.TestCase):
    """The X server goes away under the running app: each run has a server of its own."""

    def run_until_the_server_dies(self, script, trace_call, count):
        display = harness.Display().start()
        self.addCleanup(display.stop)
        # A large window: its frames keep the main thread inside the buffer swap most of the time.
        app = harness.App(display, script, executable="startup_app",
                          env={"TARNWICK_STARTUP_OPTIONS": '{"size": [1900, 1050]}'})
        # The process ends at once, on purpose without joining its threads (the main thread
        # may be stuck inside Mesa), so ThreadSanitizer's report of unjoined threads does not apply.
        if "TSAN_OPTIONS" in app.env:
            app.env["TSAN_OPTIONS"] += ":report_thread_leaks=0"
        app.start()
        self.addCleanup(app.cleanup)
        app.wait_trace(trace_call, count=count, timeout=20)
        display._server.kill()
        killed = time.monotonic()
        status = app.wait(timeout=10)
        return app, display, status, time.monotonic() - killed

    def test_the_process_ends_with_a_line_when_the_server_dies(self):
        frames = {"steps": [{"repeat": {"count": 1000000, "steps": [{"frame": [200, 40, 90]}, {"sleep_ms": 5}]}}]}
        cases = [("drawing a frame every 5 ms", frames, "frame", 30)] * 5 + [("idle", {}, "FlutterEngineRun", 1)]
        for run, (what, script, trace_call, count) in enumerate(cases):
            with self.subTest(what, run=run):
                app, display, status, seconds = self.run_until_the_server_dies(script, trace_call, count)
                self.assertEqual(status, 1, app.report())
                # "Within a second or so"; sanitizer builds run several times slower.
                self.assertLess(seconds, 6.0 if harness.instrumented() else 2.0, app.report())
                self.assertEqual(app.lines()[-1:],
                                 [f"tarnwick: lost the connection to the X server of display {display.name}"],
                                 app.report())


if __name__ == "__main__":
    unittest.main()
