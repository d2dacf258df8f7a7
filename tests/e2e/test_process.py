"""The process against what its environment does to it, end to end: signals that
ask it to close (a logout, `systemctl stop`, Ctrl+C), an exit code no process
status holds, and a standard output whose reader has gone."""

import os
import pwd
import resource
import signal
import subprocess
import time
import unittest

import harness
from test_plugins import call, send

EXIT = "tarnwick: closing application"


class CloseSignals(harness.TestCase):
    def test_each_signal_closes_in_order(self):
        # SIGINT ends the process by the signal once the close is done, as shells expect of Ctrl+C.
        for sig, status in [(signal.SIGTERM, 0), (signal.SIGHUP, 0), (signal.SIGINT, -signal.SIGINT)]:
            with self.subTest(sig.name):
                app = self.start_app({"steps": [{"frame": [0, 128, 0]}]})
                app.wait_trace("frame")
                app.process.send_signal(sig)
                self.assertEqual(app.wait(), status, app.report())
                lines = app.lines()
                self.assertEqual(lines[-1:], [EXIT], app.report())
                self.assertIn(f"tarnwick: {sig.name} received: closing as a window-manager close does", lines)
                shutdown = app.trace("FlutterEngineShutdown")
                self.assertEqual(len(shutdown), 1, app.report())
                self.assertTrue(shutdown[0]["on_main"], app.report())

    def test_a_signal_during_start_up_fails_it(self):
        # The engine takes its time to start; the window is there meanwhile.
        app = self.start_app({"run_sleep_ms": 3000 * harness.slowdown(), "steps": [{"frame": [0, 0, 255]}]})
        app.window()
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(), 1, app.report())
        self.assertEqual(app.lines()[-1:], ["start-up interrupted by SIGTERM"], app.report())
        self.assertEqual(len(app.trace("FlutterEngineShutdown")), 1, app.report())

    def test_a_second_signal_during_the_close_exits_at_once(self):
        app = harness.App(self.display, {"shutdown_sleep_ms": 20000, "steps": [{"frame": [0, 0, 255]}]})
        # The process ends at once, on purpose without joining its threads, so
        # ThreadSanitizer's report of unjoined threads does not apply.
        if "TSAN_OPTIONS" in app.env:
            app.env["TSAN_OPTIONS"] += ":report_thread_leaks=0"
        app.start()
        self.addCleanup(app.cleanup)
        app.wait_trace("frame")
        app.process.send_signal(signal.SIGTERM)
        app.wait_trace("FlutterEngineShutdown")
        started = time.monotonic()
        app.process.send_signal(signal.SIGINT)
        self.assertEqual(app.wait(), 128 + signal.SIGINT, app.report())
        self.assertLess(time.monotonic() - started, 10, app.report())


class ExitCodes(harness.TestCase):
    def test_codes_outside_a_byte_give_status_one(self):
        for code, status in [(255, 255), (256, 1), (-1, 1), (2**31 - 1, 1)]:
            with self.subTest(code):
                app = self.start_app({"steps": [
                    send("flutter/platform", "exit", json=call("System.exitApplication",
                                                               {"type": "required", "exitCode": code}))]})
                self.assertEqual(app.wait(), status, app.report())
                lines = app.lines()
                self.assertEqual(lines[-1:], [EXIT], app.report())
                said = f"tarnwick: the app asked to exit with code {code}, which no process status holds: exiting with 1"
                self.assertEqual(said in lines, status != code, app.report())


class ThreadLimit(harness.TestCase):
    """Each cancelable exit call keeps its handler's thread waiting for the
    framework, which never answers, so calls beyond what the process may start
    find no thread."""

    def flood(self, calls, **spawn):
        exit_call = call("System.exitApplication", {"type": "cancelable", "exitCode": 3})
        app = harness.App(self.display, {"replies": [{"channel": "flutter/platform", "drop": True}], "steps": [
            {"frame": [0, 0, 255]},
            {"flood": {"count": calls, "channels": ["flutter/platform"], "threads": 4, "json": exit_call,
                       "timeout_ms": 3000}},
            send("flutter/platform", "alive", json=call("Clipboard.hasStrings", "text/plain")),
        ]})
        self.addCleanup(app.cleanup)
        return app

    def assertRunsOn(self, app):
        app.wait_trace("response", id="alive", timeout=30)
        self.assertTrue(app.running(), app.report())
        self.assertIn("calls wait for the next free one", app.stdout, app.report())
        # Calls still waiting when the engine stops get its error, which counts as
        # the framework allowing the exit: the app's own code may end the run.
        self.assertIn(app.close(), (0, 3), app.report())

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the app as another user")
    @unittest.skipIf(harness.instrumented(), "the sanitizer runtimes keep threads and report files of their own")
    def test_under_a_limit_of_threads(self):
        # Root is not bound by RLIMIT_NPROC, so the app runs as nobody.
        limit = 48
        app = self.flood(4 * limit)
        nobody = pwd.getpwnam("nobody")
        for root, dirs, files in os.walk(app.dir):
            for name in [root] + [os.path.join(root, entry) for entry in dirs + files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        app.start(user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[],
                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit)))
        self.assertRunsOn(app)

    @unittest.skipIf(harness.instrumented(), "the sanitizers reserve more address space than the limit")
    def test_under_a_limit_of_address_space(self):
        # Every thread reserves its stack: 4 GiB hold about 500 of them.
        limit = 4 << 30
        app = self.flood(800)
        app.start(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertRunsOn(app)


class BrokenOutput(harness.TestCase):
    def test_the_app_runs_on_when_nobody_reads_its_output(self):
        # Each message on a channel without a handler makes a line; by then the reader is gone.
        app = harness.App(self.display, {"steps": [
            {"frame": [0, 0, 255]},
            {"wait": {"call": "FlutterEngineSendPointerEvent", "timeout_ms": 20000}},
            {"repeat": {"count": 50, "steps": [send("no/such/channel", "unhandled", text="x")]}},
            {"wait": {"call": "response", "id": "unhandled", "count": 50}},
            send("flutter/platform", "alive", json=call("Clipboard.hasStrings", "text/plain")),
        ]}).start(stdout=subprocess.PIPE)
        self.addCleanup(app.cleanup)
        app.wait_trace("frame")
        app.process.stdout.close()
        app.window()
        app.mousemove(50, 50)
        app.wait_trace("response", id="alive", timeout=20)
        self.assertTrue(app.running(), app.report())
        self.assertEqual(app.close(), 0, app.report())


if __name__ == "__main__":
    harness.main()
