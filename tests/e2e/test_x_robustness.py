"""Faults of the X side provoked against the running executable: X errors on a
foreign window, the main window destroyed by another client, bad Xft.dpi values
at start and while running, and an X server that accepts and never answers."""

import ctypes
import json
import os
import socket
import tempfile
import time
import unittest

import harness

METRICS = "FlutterEngineSendWindowMetricsEvent"


def xlib():
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XCreateSimpleWindow.restype = ctypes.c_ulong
    lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def connect(display):
    lib = xlib()
    connection = lib.XOpenDisplay(display.name.encode())
    if not connection:
        raise harness.HarnessError(f"cannot open display {display.name}")
    return lib, connection


def destroy_window(display, window):
    """Destroys a window of another client, as any X client may."""
    lib, connection = connect(display)
    try:
        lib.XDestroyWindow(connection, int(window))
        lib.XSync(connection, 0)
    finally:
        lib.XCloseDisplay(connection)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33


def drag_from_a_window_that_is_gone(display, target):
    """Starts a drag over target (the app's window, which GLFW answers on its own
    connection) in the name of a window that has been destroyed; gives that
    window's id. GLFW's answer to the drag's position names a window that no
    longer exists."""
    lib, connection = connect(display)
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    try:
        window = lib.XCreateSimpleWindow(connection, lib.XDefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0)
        lib.XDestroyWindow(connection, window)
        lib.XSync(connection, 0)
        uri_list = lib.XInternAtom(connection, b"text/uri-list", 0)
        copy = lib.XInternAtom(connection, b"XdndActionCopy", 0)
        messages = [
            # Version 5, the three types in the message itself.
            (b"XdndEnter", [window, 5 << 24, uri_list, 0, 0]),
            (b"XdndPosition", [window, 0, (10 << 16) | 10, 0, copy]),
        ]
        for name, data in messages:
            event = XEvent()
            event.xclient.type = CLIENT_MESSAGE
            event.xclient.window = int(target)
            event.xclient.message_type = lib.XInternAtom(connection, name, 0)
            event.xclient.format = 32
            for i, value in enumerate(data):
                event.xclient.data[i] = value
            lib.XSendEvent(connection, int(target), 0, 0, ctypes.byref(event))
        lib.XSync(connection, 0)
        return window
    finally:
        lib.XCloseDisplay(connection)


def set_clipboard(text):
    return {"send": {"channel": "flutter/platform", "id": "set",
                     "json": {"method": "Clipboard.setData", "args": {"text": text}}}}


class XErrors(harness.TestCase):
    def test_errors_on_a_foreign_window_are_written_and_survived(self):
        app = self.start_app({"steps": [set_clipboard("kept")]})
        self.assertEqual(json.loads(app.wait_trace("response", id="set")["text"]), [None], app.report())
        window = app.window()
        gone = [drag_from_a_window_that_is_gone(self.display, window) for _ in range(3)]
        line = app.wait_stdout(f"on resource {gone[-1]:#x}")
        self.assertRegex(line, r"^tarnwick: X error BadWindow \(invalid Window parameter\) from X_\w+ "
                               rf"on resource {gone[-1]:#x}; going on$")
        self.assertTrue(app.running(), app.report())
        # Still the clipboard's owner, and answering.
        self.assertEqual(self.clipboard().get(), "kept")
        self.assertClosedCleanly(app)

    def test_the_main_window_destroyed_by_another_client_closes_the_app(self):
        frames = {"steps": [{"repeat": {"count": 1000000, "steps": [{"frame": [0, 90, 200]}, {"sleep_ms": 5}]}}]}
        cases = [("idle", {"steps": []}, "FlutterEngineRun"), ("drawing", frames, "frame")]
        for what, script, started in cases:
            with self.subTest(what):
                app = self.start_app(script)
                window = app.window()
                app.wait_trace(started)
                destroy_window(self.display, window)
                self.assertEqual(app.wait(), 0, app.report())
                self.assertEqual(app.lines()[-2:], [
                    "tarnwick: the main window was destroyed by another X client; closing the application",
                    "tarnwick: closing application"], app.report())
                self.assertTrue(app.trace("FlutterEngineShutdown"), app.report())
                self.assertNotIn("Sanitizer", app.stderr, app.report())


class XftDpi(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.display.clear_resources)

    def test_values_that_are_no_dpi_are_refused_and_start_up_goes_on(self):
        refused = ["", "0", "abc", "nan", "inf", "1e9", "-192", "23.9", "961", "96dpi"]
        for value in refused:
            with self.subTest(value=value):
                self.display.clear_resources()
                self.display.set_resources(f"Xft.dpi: {value}\n")
                app = self.start_app({"steps": [{"frame": [0, 0, 0]}]})
                first = app.wait_trace(METRICS)
                self.assertEqual((first["width"], first["height"], first["pixel_ratio"]), (800, 600, 1.0),
                                 app.report())
                app.wait_trace("frame")
                self.assertEqual(app.geometry()[2:], (800, 600))
                self.assertEqual(app.lines(), [f'tarnwick: ignoring Xft.dpi "{value}": not a number of dots per '
                                               f'inch from 24 to 960; the content scale is 1'], app.report())
                self.assertClosedCleanly(app)

    def test_values_in_range_scale_the_window_and_the_ratio(self):
        # Xvfb's monitor is 96 dpi, a ratio of 0.6 before the content scale.
        for value, size, ratio in [("24", (200, 150), 1.0), ("120.0", (1000, 750), 1.0), ("240", (2000, 1500), 1.5)]:
            with self.subTest(value=value):
                self.display.clear_resources()
                self.display.set_resources(f"Xft.dpi: {value}\n")
                app = self.start_app({"steps": []})
                first = app.wait_trace(METRICS)
                self.assertEqual((first["width"], first["height"]), size, app.report())
                self.assertAlmostEqual(first["pixel_ratio"], ratio, places=6)
                self.assertClosedCleanly(app)
                self.assertEqual(app.lines(), ["tarnwick: closing application"])

    def test_a_change_while_running_refreshes_the_metrics(self):
        self.display.set_resources("Xft.dpi: 192\n")
        app = self.start_app({"steps": [{"frame": [0, 0, 0]}]})
        self.assertAlmostEqual(app.wait_trace(METRICS)["pixel_ratio"], 1.2, places=6)
        app.wait_trace("frame")

        def changes_to(ratio):
            line = app.wait_trace(METRICS, predicate=lambda m: abs(m["pixel_ratio"] - ratio) < 1e-9)
            # The window keeps its size: only the ratio follows.
            self.assertEqual((line["width"], line["height"]), (1600, 1200), app.report())

        self.display.set_resources("Xft.dpi: 288\n")
        changes_to(1.8)
        self.display.set_resources("Xft.dpi: abc\n")
        changes_to(1.0)
        app.wait_stdout('ignoring Xft.dpi "abc"')
        # Another resource, or a value that gives the same scale, sends nothing, and
        # the refusal is not said again.
        sent = len(app.trace(METRICS))
        self.display.set_resources("Xft.antialias: 1\n")
        self.display.set_resources("Xft.dpi: 96\n")
        time.sleep(0.3)
        self.assertEqual(len(app.trace(METRICS)), sent, app.report())
        self.display.set_resources("Xft.dpi: 480\n")
        changes_to(3.0)
        self.assertClosedCleanly(app)
        self.assertEqual(sum("ignoring Xft.dpi" in line for line in app.lines()), 1, app.report())


class SilentServer(harness.TestCase):
    """A socket where an X server would be, that takes connections and never answers."""

    def silent_display(self):
        for number in range(600, 700):
            socket_path = f"/tmp/.X11-unix/X{number}"
            lock_path = f"/tmp/.X{number}-lock"
            if os.path.exists(socket_path) or os.path.exists(lock_path):
                continue
            try:
                # The lock keeps an X server started meanwhile from taking the number.
                with open(lock_path, "x") as lock:
                    lock.write(f"{os.getpid():10d}\n")
            except FileExistsError:
                continue
            self.addCleanup(os.remove, lock_path)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(listener.close)
            listener.bind(socket_path)
            self.addCleanup(os.remove, socket_path)
            # Connections are queued and never accepted: the client's greeting gets no answer.
            listener.listen(8)
            return f":{number}"
        raise harness.HarnessError("no free display number from 600 to 699")

    def test_start_up_fails_with_a_line_after_ten_seconds(self):
        name = self.silent_display()
        app = self.start_app({"steps": []}, env={"DISPLAY": name})
        started = time.monotonic()
        self.assertEqual(app.wait(timeout=30), 1, app.report())
        elapsed = time.monotonic() - started
        self.assertGreater(elapsed, 9.5)
        self.assertLess(elapsed, 20 * harness.slowdown())
        self.assertEqual(app.lines()[-1:], [f"glfw init: no answer from the X server of display {name} within 10 s"],
                         app.report())
        self.assertEqual(app.trace("FlutterEngineRun"), [])


if __name__ == "__main__":
    unittest.main()
