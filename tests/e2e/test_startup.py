"""Start-up of the real executable against the engine stand-in: the launcher's
options, the icon, the bundle beside the executable, the engine's start and
its failures, and the window the user gets."""

import ctypes
import json
import os
import re
import subprocess
import unittest

import harness


def probe_window(display):
    """Creates and destroys one 7 x 7 window through Xlib, so a watcher can tell it is listening."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.name.encode())
    if not connection:
        raise harness.HarnessError(f"cannot open display {display.name}")
    try:
        window = xlib.XCreateSimpleWindow(connection, xlib.XDefaultRootWindow(connection), 0, 0, 7, 7, 0, 0, 0)
        xlib.XDestroyWindow(connection, window)
        xlib.XFlush(connection)
    finally:
        xlib.XCloseDisplay(connection)


class WindowWatch:
    """Records the windows created and destroyed on the display (xev on the root window)."""

    def __init__(self, test):
        self._out = os.path.join(test.display._dir, f"xev-{id(self)}.txt")
        with open(self._out, "wb") as out:
            process = harness._spawn(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     env=test.display.env(), stdout=out, stderr=subprocess.DEVNULL)
        test.addCleanup(harness._stop, process)

        def listening():
            probe_window(test.display)
            return any(event[2:] == (7, 7) for event in self.events() if event[0] == "create")
        harness.wait_for(listening, timeout=10, interval=0.2, what="xev to watch the root window")
        self._skip = len(self.events())

    def events(self):
        """[("create", id, width, height) | ("destroy", id)] in the order they happened, after the probes."""
        with open(self._out, errors="replace") as file:
            text = file.read()
        events = []
        for match in re.finditer(r"CreateNotify event.*?window (0x[0-9a-f]+),\s*\(-?\d+,-?\d+\), width (\d+), "
                                 r"height (\d+)|DestroyNotify event.*?window (0x[0-9a-f]+)\s*$", text,
                                 re.S | re.M):
            if match.group(1):
                events.append(("create", match.group(1), int(match.group(2)), int(match.group(3))))
            else:
                events.append(("destroy", match.group(4)))
        return events[getattr(self, "_skip", 0):]


class StartupCase(harness.TestCase):
    def assertFailed(self, app):
        """The run ended with status 1, and cleanly: a sanitizer build keeps a failure's status as it is."""
        self.assertEqual(app.wait(), 1, app.report())
        self.assertNotIn("Sanitizer", app.stderr, app.report())

    def expect_failure(self, app, line):
        """The run ends with status 1 and the line as the last of its output."""
        self.assertFailed(app)
        self.assertEqual(app.lines()[-1:], [line], app.report())


class Startup(StartupCase):
    def test_default_window_engine_arguments_and_ignored_command_line(self):
        app = self.start_app({"steps": [{"frame": [0, 128, 255]}]}, args=("--enable-foo", "bar", "-v"))
        run = app.wait_trace("FlutterEngineRun")
        bundle = os.path.dirname(app.executable)
        self.assertEqual(run["result"], 0)
        self.assertEqual(run["argv"], ["", ""], "the empty VM-argument text gives two empty strings")
        self.assertEqual(run["assets_path"], os.path.join(bundle, "flutter_assets"))
        self.assertEqual(run["icu_data_path"], os.path.join(bundle, "icudtl.dat"))
        self.assertEqual(run["struct_size"], 288)
        self.assertFalse(run["aot_data"])
        self.assertEqual(run["set_members"], ["assets_path", "icu_data_path", "command_line_argc",
                                              "command_line_argv", "platform_message_callback", "vsync_callback",
                                              "custom_task_runners", "shutdown_dart_vm_when_done",
                                              "log_message_callback", "on_pre_engine_restart_callback",
                                              "update_semantics_callback2"])
        self.assertTrue(run["custom_task_runners"]["same_description"])
        self.assertEqual(app.trace("FlutterEngineCreateAOTData"), [])

        harness.wait_for(lambda: app.title() == "unknown", what=lambda: f"the title 'unknown', not {app.title()!r}")
        self.assertEqual(app.geometry()[2:], (800, 600))
        metrics = app.wait_trace("FlutterEngineSendWindowMetricsEvent")
        self.assertEqual((metrics["width"], metrics["height"]), (800, 600))
        app.wait_trace("frame")
        self.assertEqual(app.stdout, "", "a normal start prints nothing")
        self.assertClosedCleanly(app)

    def test_icon_failures_end_start_up_with_their_line(self):
        with open(os.path.join(harness.BUNDLE, "assets", "icon.png"), "rb") as file:
            png = file.read()
        jpeg = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb0043") + bytes(64) + b"\xff\xd9"
        cases = [
            # (what is at assets/icon.png, the cause after "getting images from icon provider: ")
            ("missing", None, "failed to open assets/icon.png: open {path}: No such file or directory"),
            ("a JPEG", jpeg, "failed to decode image: image: unknown format"),
            ("an empty file", b"", "failed to decode image: image: unknown format"),
            ("a PNG cut short", png[:len(png) // 2], "failed to decode image: png: "),
            ("the PNG signature alone", png[:8], "failed to decode image: png: "),
        ]
        for what, content, cause in cases:
            with self.subTest(icon=what):
                bundle = self.bundle()
                path = bundle.path("assets", "icon.png")
                os.remove(path)
                if content is not None:
                    with open(path, "wb") as file:
                        file.write(content)
                app = self.start_app({}, bundle=bundle)
                self.assertFailed(app)
                lines = app.lines()
                self.assertTrue(lines, app.report())
                expected = "getting images from icon provider: " + cause.format(path=path)
                if expected.endswith(": "):
                    self.assertTrue(lines[-1].startswith(expected) and len(lines[-1]) > len(expected), lines[-1])
                else:
                    self.assertEqual(lines[-1], expected)
                self.assertNotIn("tarnwick: ", lines[-1], "the launcher's line has no prefix")
                self.assertEqual(app.trace("FlutterEngineRun"), [], "the engine is not started")

    def test_without_icon_the_one_window_is_created_and_destroyed(self):
        watch = WindowWatch(self)
        bundle = self.bundle()
        os.remove(bundle.path("assets", "icon.png"))
        app = self.start_app({}, bundle=bundle)
        self.assertFailed(app)
        events = harness.wait_for(lambda: (lambda e: e if any(x[0] == "destroy" for x in e) else None)(
            watch.events()), what=lambda: f"the window to be destroyed: {watch.events()}")
        created = [e for e in events if e[0] == "create"]
        main = [e for e in created if e[2:] == (800, 600)]
        self.assertEqual(len(main), 1, events)
        # The resource context has no window of its own: none follows the main window.
        self.assertEqual(created[created.index(main[0]) + 1:], [], events)
        self.assertIn(main[0][1], [e[1] for e in events if e[0] == "destroy"], events)

    def test_resource_context_serves_an_engine_thread_beside_the_frames(self):
        watch = WindowWatch(self)
        app = self.start_app({"steps": [{"resource_context": True}, {"frame": [10, 20, 30]},
                                        {"resource_context": True}, {"frame": [40, 50, 60]}]})
        app.wait_trace("resource_context", count=2)
        app.wait_trace("frame", count=2)
        for line in app.trace("resource_context"):
            # Current on the stand-in's own thread, its calls found there through the shell's
            # resolver, and at least the OpenGL 3.3 asked for.
            self.assertEqual((line["result"], line["resolved"]), (True, True), line)
            self.assertGreaterEqual(line["gl_major_version"], 3, line)
        for frame in app.trace("frame"):
            self.assertTrue(frame["make_current"] and frame["present"], frame)
        created = [e for e in watch.events() if e[0] == "create"]
        main = [e for e in created if e[2:] == (800, 600)]
        self.assertEqual(len(main), 1, created)
        self.assertEqual(created[created.index(main[0]) + 1:], [], "no window is made for the resource context")
        self.assertEqual(app.lines(), [], app.report())
        self.assertClosedCleanly(app)

    def test_egl_is_made_to_use_x11_whatever_egl_platform_says(self):
        override = 'tarnwick: EGL_PLATFORM is "wayland"; using "x11" instead, for this host\'s X11 windows'
        for platform, lines in (("wayland", [override]), ("x11", [])):
            with self.subTest(platform=platform):
                app = self.start_app({"steps": [{"frame": [0, 90, 180]}]}, env={"EGL_PLATFORM": platform})
                app.wait_trace("frame")
                self.assertEqual(app.lines(), lines, app.report())
                self.assertClosedCleanly(app)

    def test_started_through_a_symbolic_link_in_another_directory(self):
        bundle = self.bundle()
        elsewhere = os.path.join(os.path.dirname(bundle.dir), "elsewhere", "bin")
        os.makedirs(elsewhere)
        link = os.path.join(elsewhere, "app")
        os.symlink(bundle.path("tarnwick"), link)
        app = self.start_app({}, executable=link)
        run = app.wait_trace("FlutterEngineRun")
        self.assertEqual(run["assets_path"], bundle.path("flutter_assets"))
        self.assertEqual(run["icu_data_path"], bundle.path("icudtl.dat"))
        app.window()
        self.assertClosedCleanly(app)

    def test_an_engine_that_does_not_start_ends_the_process_at_once(self):
        cases = [
            ({"run_result": 2}, "tarnwick: engine.Run() returned result code 2 (invalid arguments)"),
            ({"run_result": 0, "null_handle": True}, "tarnwick: engine.Run() returned result code 2 (invalid arguments)"),
            ({"run_result": 3}, "tarnwick: engine.Run() returned result code 3 (internal inconsistency)"),
            ({"aot": True, "create_aot_result": 1},
             "tarnwick: C.FlutterEngineCreateAOTData() returned result code 1 (invalid library version)"),
        ]
        for script, line in cases:
            with self.subTest(script=script):
                app = self.start_app(script)
                self.expect_failure(app, line)
                self.assertEqual(app.trace("FlutterEngineShutdown"), [], "no clean-up after a failed start")
                self.assertEqual(app.trace("FlutterEngineUpdateLocales"), [])

    def test_aot_data_is_made_from_libapp_and_collected_at_shutdown(self):
        app = self.start_app({"aot": True, "steps": [{"frame": [10, 20, 30]}]})
        created = app.wait_trace("FlutterEngineCreateAOTData")
        self.assertEqual(created["elf_path"], os.path.join(os.path.dirname(app.executable), "libapp.so"))
        self.assertTrue(app.wait_trace("FlutterEngineRun")["aot_data"])
        app.wait_trace("frame")
        self.assertClosedCleanly(app)
        calls = [line["call"] for line in app.trace()]
        self.assertIn("FlutterEngineCollectAOTData", calls)
        self.assertLess(calls.index("FlutterEngineShutdown"), calls.index("FlutterEngineCollectAOTData"))

    def test_initial_route_is_pushed_each_time_the_framework_is_up(self):
        description = {"method": "SystemChrome.setApplicationSwitcherDescription",
                       "args": {"label": "app", "primaryColor": 0}}
        announce = {"send": {"channel": "flutter/platform", "json": description}}
        script = {"steps": [announce, {"wait": {"call": "FlutterEngineSendPlatformMessage",
                                                "channel": "flutter/navigation", "timeout_ms": 2000}},
                            announce]}
        for route, pushes in (("/settings", 2), ("", 0)):
            with self.subTest(route=route):
                app = self.start_app(script, env={"TARNWICK_ROUTE": route})
                app.wait_trace("response", count=2)
                if pushes:
                    app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation", count=pushes)
                sent = app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation")
                self.assertEqual(len(sent), pushes, app.report())
                for message in sent:
                    self.assertEqual(json.loads(bytes.fromhex(message["hex"])),
                                     {"method": "pushRoute", "args": route})
                self.assertClosedCleanly(app)


class StartupOptions(StartupCase):
    """The shell's options that the launcher does not set, through a test launcher."""

    def start(self, options, script=None):
        return self.start_app(script or {}, executable="startup_app",
                              env={"TARNWICK_STARTUP_OPTIONS": json.dumps(options)})

    def test_wm_class_is_the_application_id_whatever_the_title(self):
        cases = [
            # (options, the expected WM_CLASS: instance and class alike, the expected title)
            ({}, "unknown", "unknown"),
            ({"title": "My App 2"}, "my-app-2", "My App 2"),
            ({"app_id": "org.example.Greeter", "title": "Greeter"}, "org.example.Greeter", "Greeter"),
        ]
        for options, wm_class, title in cases:
            with self.subTest(options=options):
                app = self.start(options, {"steps": [{"frame": [20, 40, 60]}]})
                app.wait_trace("frame")
                out = self.display.run(["xprop", "-id", str(app.window()), "WM_CLASS"])
                self.assertEqual(out.strip(), f'WM_CLASS(STRING) = "{wm_class}", "{wm_class}"', app.report())
                self.assertEqual(app.title(), title)
                self.assertClosedCleanly(app)

    def test_an_invalid_window_mode_fails_before_any_window(self):
        watch = WindowWatch(self)
        app = self.start({"mode": 7})
        self.expect_failure(app, "invalid window mode tarnwick::windowMode")
        self.assertEqual(app.trace("FlutterEngineRun"), [])
        self.assertFalse([e for e in watch.events() if e[0] == "create" and e[2:] == (800, 600)], watch.events())

    def test_window_modes_and_placement(self):
        cases = [
            # (options, the window's expected x, y, width, height; None where the window manager decides)
            ({"mode": 2, "size": [640, 480]}, (0, 0, 1920, 1080)),
            ({"location": [10, 0], "size": [300, 200]}, (10, 0, 300, 200)),
            ({"location": [0, 300], "size": [300, 200]}, (None, None, 300, 200)),
            ({"mode": 1, "size": [320, 240], "always_on_top": True, "transparent": True}, (None, None, 320, 240)),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                app = self.start(options)
                metrics = app.wait_trace("FlutterEngineSendWindowMetricsEvent")
                harness.wait_for(lambda: app.title() == "unknown", what="the title")
                geometry = app.geometry()
                for got, want in zip(geometry, expected):
                    if want is not None:
                        self.assertEqual(got, want, f"{options}: geometry {geometry}")
                self.assertEqual((metrics["width"], metrics["height"]), expected[2:], metrics)
                self.assertClosedCleanly(app)

    def test_size_limits_apply_only_with_a_minimum_width(self):
        cases = [([200, 150, 400, -1], ["program specified minimum size: 200 by 150"], ["maximum size"]),
                 ([0, 150, 400, 300], [], ["minimum size", "maximum size"])]
        for limits, present, absent in cases:
            with self.subTest(limits=limits):
                app = self.start({"size": [300, 200], "limits": limits})
                # The limits are set after the window is mapped and before the first metrics go out.
                app.wait_trace("FlutterEngineSendWindowMetricsEvent")
                hints = self.display.run(["xprop", "-id", str(app.window()), "WM_NORMAL_HINTS"])
                for text in present:
                    self.assertIn(text, hints)
                for text in absent:
                    self.assertNotIn(text, hints)
                self.assertClosedCleanly(app)

    def test_size_limits_glfw_refuses_end_start_up_with_their_line(self):
        cases = [
            ([200, 150, 0, 0], "a minimum without a maximum", "0x0"),
            ([200, 150, 100, 100], "a maximum below the minimum", "100x100"),
        ]
        for limits, what, maximum in cases:
            with self.subTest(what):
                app = self.start({"size": [300, 200], "limits": limits})
                self.expect_failure(app, f"setting the window size limits: InvalidValue: Invalid window maximum size "
                                         f"{maximum}")
                self.assertNotIn("terminate called", app.stderr)
                self.assertEqual(app.trace("FlutterEngineRun"), [], "start-up ends before the engine starts")

    def test_icon_providers_that_give_no_image_or_a_short_one(self):
        app = self.start({"icon": "empty"})
        app.window()
        self.assertClosedCleanly(app)

        app = self.start({"icon": "short"})
        self.expect_failure(app, "getting images from icon provider: image of 2 x 2 pixels holds 15 bytes")

    def test_a_failing_plugin_stops_start_up_and_the_engine(self):
        for stage, annotation in (("init", "failed to initialize plugin"),
                                  ("glfw", "failed to initialize glfw plugin"),
                                  ("texture", "failed to initialize texture plugin")):
            with self.subTest(stage=stage):
                app = self.start({"failing_plugin": stage})
                self.expect_failure(app, f"{annotation} startup_app::failingPlugin: boom at {stage}")
                lines = app.lines()
                self.assertNotIn("tarnwick: startup_app: the plugin after the failing one was initialised", lines)
                calls = [line["call"] for line in app.trace()]
                self.assertIn("FlutterEngineShutdown", calls, "the engine stops before its windows go")


if __name__ == "__main__":
    unittest.main()
