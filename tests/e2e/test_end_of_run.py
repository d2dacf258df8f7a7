"""The end of a run, through the test application teardown_app: plugins torn
down in reverse order after the engine's shutdown and while the window is still
there, a plugin joining a thread that is handing work over, calls after the end
refused at once, and no thread of the shell left behind."""

import json
import os
import re
import tempfile

import harness

NOT_RUNNING = "returned result code -1 (engine not running)"


class EndOfRun(harness.TestCase):
    def test_plugins_tear_down_in_reverse_order_and_nothing_waits_for_the_ended_loop(self):
        go = os.path.join(tempfile.mkdtemp(), "go")
        self.addCleanup(lambda: os.path.exists(go) and os.remove(go))
        # A call answered on a thread of the handler pool, which must be gone by the end.
        work = {"send": {"channel": "teardown_app/late", "json": {"method": "work", "args": None}, "id": "work"}}
        app = self.start_app({"steps": [work]}, executable="teardown_app", env={"TEARDOWN_APP_GO": go})
        app.window()
        self.assertEqual(json.loads(app.wait_trace("response", id="work")["text"]), ["done"])
        # The worker has been handing work over for a while.
        app.wait_trace("FlutterEngineMarkExternalTextureFrameAvailable", count=20)
        app.request_close()
        # A real X client sees the window, still there, while the plugins tear down.
        harness.wait_for(lambda: app.title() == "tearing down", what=lambda: app.report())
        open(go, "w").close()
        self.assertEqual(app.wait(), 0, app.report())

        lines = [line[len("tarnwick: "):] for line in app.lines() if line.startswith("tarnwick: teardown_app: ")]
        shut_down = [re.match(r"teardown_app: shut down (\w+); a send gives: (.*)", line) for line in lines]
        self.assertEqual([m.group(1) for m in shut_down if m], ["third", "second", "first"], app.report())
        for m in filter(None, shut_down):
            self.assertIn(NOT_RUNNING, m.group(2), "a plugin was torn down before the engine's shutdown")
        self.assertIn("teardown_app: the window was seen while tearing down: true", lines, app.report())

        # The worker is added last, so it goes first, and its thread was still handing work over.
        self.assertTrue(lines[0].startswith("teardown_app: worker joined after"), app.report())
        worker = re.match(r"teardown_app: worker joined after (\d+) rounds; last send: (.*); last mark: (.*)", lines[0])
        self.assertGreater(int(worker.group(1)), 20)
        # Its last round came after the end: whichever of its calls met the closed loop was refused.
        self.assertIn(NOT_RUNNING, worker.group(2) + worker.group(3), app.report())

        after = {m.group(1): (int(m.group(2)), m.group(3)) for m in
                 (re.match(r"teardown_app: after the end, (\w+) gives in (\d+) ms: (.*)", line) for line in lines) if m}
        self.assertEqual(sorted(after), ["InvokeMethod", "MarkTextureFrameAvailable", "Send"], app.report())
        for call, (ms, got) in after.items():
            self.assertIn(NOT_RUNNING, got, call)
            self.assertLess(ms, 500, f"{call} waited for a loop that has ended")

        self.assertEqual(lines[-1], "teardown_app: shell threads left: none", app.report())

        calls = [line["call"] for line in app.trace()]
        shutdown = calls.index("FlutterEngineShutdown")
        self.assertFalse([c for c in calls[shutdown + 1:] if c.startswith("FlutterEngineSend") or "Texture" in c],
                         "an engine call after its shutdown")

    def test_a_plugin_that_fails_to_start_leaves_the_ones_before_it_torn_down(self):
        go = os.path.join(tempfile.mkdtemp(), "go")
        open(go, "w").close()
        self.addCleanup(os.remove, go)
        app = self.start_app({}, executable="teardown_app", env={"TEARDOWN_APP_GO": go, "TEARDOWN_APP_FAIL": "third"})
        self.assertEqual(app.wait(), 1, app.report())
        torn = re.findall(r"teardown_app: shut down (\w+);", app.stdout)
        # "third" failed and "worker", after it, never started: neither is torn down.
        self.assertEqual(torn, ["second", "first"], app.report())
        self.assertRegex(app.lines()[-1], r"^failed to initialize plugin .*namedPlugin: refused by the test$")


if __name__ == "__main__":
    harness.main()
