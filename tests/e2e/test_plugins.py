"""The built-in plugins end to end: the platform plugin's navigation calls and
framework-ready signal, the initial route, the lifecycle reports of a window
minimised and restored from outside, the channels that only answer, and the
mouse cursor shown on the screen, all against the engine stand-in."""

import ctypes
import json
import os

import harness


def call(method, args=None):
    return {"method": method, "args": args}


def envelope(line):
    return json.loads(line["text"])


# The standard message format, as far as these requests need it: short strings
# and maps of them, written by the Dart side's encoder.
def std_string(text):
    data = text.encode()
    assert len(data) < 254
    return bytes([0x07, len(data)]) + data


def std_map(entries):
    return bytes([0x0D, len(entries)]) + b"".join(key + value for key, value in entries)


STD_NULL = bytes([0x00])


def std_call(method, arguments):
    return (std_string(method) + arguments).hex()


def std_error_message(hex_text):
    """The message of a standard-codec error envelope (1, code, message, details)."""
    data = bytes.fromhex(hex_text)
    assert data[0] == 1, hex_text
    at = 1
    texts = []
    for _ in range(2):
        assert data[at] == 0x07 and data[at + 1] < 254, hex_text
        size = data[at + 1]
        texts.append(data[at + 2:at + 2 + size].decode())
        at += 2 + size
    assert data[at:] == STD_NULL, hex_text
    return texts


def send(channel, id, **payload):
    return {"send": {"channel": channel, "id": id, **payload}}


class PlatformAndNavigation(harness.TestCase):
    def test_pop_leaves_the_window_running_and_the_quiet_methods_answer_null(self):
        app = self.start_app({"steps": [
            send("flutter/platform", "pop", json=call("SystemNavigator.pop")),
            send("flutter/platform", "style", json=call("SystemChrome.setSystemUIOverlayStyle",
                                                         {"statusBarColor": 4278190080})),
            send("flutter/platform", "vibrate", json=call("HapticFeedback.vibrate", "HapticFeedbackType.lightImpact")),
            send("flutter/platform", "sound", json=call("SystemSound.play", "SystemSoundType.click")),
            send("flutter/platform", "describe", json=call("SystemChrome.setApplicationSwitcherDescription",
                                                            {"label": "Other title", "primaryColor": 1})),
        ]})
        for id in ("pop", "style", "vibrate", "sound", "describe"):
            self.assertEqual(envelope(app.wait_trace("response", id=id)), [None], id)
        self.assertTrue(app.running(), app.report())
        self.assertNotEqual(app.title(), "Other title")
        # No route is pushed without TARNWICK_ROUTE.
        self.assertEqual(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation"), [])
        self.assertClosedCleanly(app)

    def test_route_is_pushed_on_every_framework_ready_call(self):
        describe = call("SystemChrome.setApplicationSwitcherDescription", {"label": "app", "primaryColor": 1})
        app = self.start_app({"steps": [
            send("flutter/platform", "first", json=describe),
            send("flutter/platform", "second", json=describe),
        ]}, env={"TARNWICK_ROUTE": "/settings"})
        answers = sorted(app.wait_trace("response", id=id)["t_us"] for id in ("first", "second"))
        pushes = app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation")
        self.assertEqual([json.loads(p["text"]) for p in pushes], [call("pushRoute", "/settings")] * 2, app.report())
        self.assertFalse(any(p["response_handle"] for p in pushes))
        # Nothing is pushed at start-up; each call pushes before it is answered. The
        # two calls run on tasks of their own, so their pushes and answers may interleave.
        self.assertLess(app.trace("posted", id="first")[0]["t_us"], pushes[0]["t_us"])
        self.assertLess(pushes[0]["t_us"], answers[0])
        self.assertLess(pushes[1]["t_us"], answers[1])
        self.assertClosedCleanly(app)

    def test_a_route_that_is_not_utf8_pushes_nothing_and_says_so(self):
        # "/caf" and the byte E9 (Latin-1 é), which is no UTF-8.
        app = self.start_app({"steps": [
            send("flutter/platform", "describe", json=call("SystemChrome.setApplicationSwitcherDescription", {})),
        ]}, env={"TARNWICK_ROUTE": os.fsdecode(b"/caf\xe9")})
        app.wait_trace("response", id="describe")
        self.assertEqual(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation"), [])
        self.assertIn("tarnwick: TARNWICK_ROUTE is not valid UTF-8: no initial route is pushed", app.lines())
        self.assertClosedCleanly(app)

    def test_empty_route_pushes_nothing(self):
        app = self.start_app({"steps": [
            send("flutter/platform", "describe", json=call("SystemChrome.setApplicationSwitcherDescription", {})),
        ]}, env={"TARNWICK_ROUTE": ""})
        app.wait_trace("response", id="describe")
        self.assertEqual(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation"), [])
        self.assertClosedCleanly(app)


class AnsweringChannels(harness.TestCase):
    def test_navigation_isolate_accessibility_and_restoration_answer(self):
        announce = std_map([(std_string("type"), std_string("announce")),
                            (std_string("data"), std_map([(std_string("message"), std_string("hello"))]))])
        app = self.start_app({"steps": [
            send("flutter/navigation", "routeUpdated", json=call("routeUpdated", {"routeName": "/a"})),
            send("flutter/navigation", "selectSingleEntryHistory", json=call("selectSingleEntryHistory")),
            send("flutter/navigation", "routeInformationUpdated",
                 json=call("routeInformationUpdated", {"location": "/b", "state": None, "replace": False})),
            send("flutter/isolate", "isolate", text="isolates/1234567"),
            send("flutter/accessibility", "accessibility", hex=announce.hex()),
            send("flutter/restoration", "restoration", hex=std_call("get", STD_NULL)),
            send("flutter/lifecycle", "lifecycle", text="AppLifecycleState.resumed"),
            # Handled in order on the main thread: once this is answered, every message above has been handled.
            send("flutter/navigation", "last", json=call("routeUpdated", {"routeName": "/c"})),
        ]})
        for id in ("routeUpdated", "selectSingleEntryHistory", "routeInformationUpdated"):
            self.assertEqual(envelope(app.wait_trace("response", id=id)), [None], id)
        self.assertEqual(app.wait_trace("response", id="isolate")["hex"], "")
        self.assertEqual(app.wait_trace("response", id="accessibility")["hex"], "00")
        self.assertEqual(app.wait_trace("response", id="restoration")["hex"], "0000")
        app.wait_trace("response", id="last")
        # The shell only sends on "flutter/lifecycle": what comes in is answered "not handled".
        self.assertEqual(app.wait_trace("response", id="lifecycle")["hex"], "", app.report())
        self.assertClosedCleanly(app)


class Lifecycle(harness.TestCase):
    DISPLAY_OPTIONS = {"wm": True}

    def test_minimise_and_restore_send_paused_then_resumed_as_plain_text(self):
        app = self.start_app({"steps": [{"frame": [0, 0, 255]}]})
        app.wait_trace("frame")
        app.window()
        self.assertEqual(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle"), [])
        app.minimize()
        paused = app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle")
        app.activate()
        app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle", count=2)
        sent = app.trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle")
        self.assertEqual([line["hex"] for line in sent],
                         [b"AppLifecycleState.paused".hex(), b"AppLifecycleState.resumed".hex()], app.report())
        self.assertEqual(paused["text"], "AppLifecycleState.paused")
        self.assertFalse(any(line["response_handle"] for line in sent))
        self.assertClosedCleanly(app)
        # Closing is no lifecycle event.
        self.assertEqual(len(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle")), 2)


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def cursor_image(display):
    """The pointer's image as the X server shows it now: (width, height, ARGB pixels)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.name.encode())
    if not connection:
        raise harness.HarnessError(f"cannot open display {display.name}")
    try:
        pointer = xfixes.XFixesGetCursorImage(connection)
        if not pointer:
            raise harness.HarnessError("XFixesGetCursorImage gave nothing")
        image = pointer.contents
        pixels = tuple(image.pixels[i] & 0xFFFFFFFF for i in range(image.width * image.height))
        result = (image.width, image.height, pixels)
        xlib.XFree(pointer)
        return result
    finally:
        xlib.XCloseDisplay(connection)


def visible(image):
    return any(pixel >> 24 for pixel in image[2])


def cursor_request(kind=None, **others):
    entries = [(std_string(key), value) for key, value in others.items()]
    if kind is not None:
        entries.append((std_string("kind"), std_string(kind)))
    return std_call("activateSystemCursor", std_map(entries))


class MouseCursor(harness.TestCase):
    def show(self, *requests):
        """Runs the requests in order with the pointer over the window; gives their
        responses' hex and the pointer's image once all are answered."""
        steps = [{"wait": {"call": "FlutterEngineSendPointerEvent", "timeout_ms": 10000}}]
        steps += [send("flutter/mousecursor", str(i), hex=request) for i, request in enumerate(requests)]
        app = self.start_app({"steps": steps})
        app.window()
        app.mousemove(200, 150)
        responses = [app.wait_trace("response", id=str(i))["hex"] for i in range(len(requests))]
        # The window's cursor reaches the server with the main loop's next flush; poll for it to settle.
        images = []
        harness.wait_for(lambda: images.append(cursor_image(self.display)) or images[-2:] == [images[-1]] * 2
                         and len(images) >= 2, timeout=5, interval=0.1, what="the cursor image to settle")
        self.assertClosedCleanly(app)
        return responses, images[-1]

    def test_kinds_answer_null_and_show_their_cursor(self):
        images = {}
        for kind in ("basic", "forbidden", "grab", "grabbing", "click", "text", "none"):
            responses, images[kind] = self.show(cursor_request(kind, device=std_string("ignored")))
            self.assertEqual(responses, ["0000"], kind)
        self.assertFalse(visible(images["none"]))
        for kind in ("basic", "click", "text"):
            self.assertTrue(visible(images[kind]), kind)
        for kind in ("forbidden", "grab", "grabbing"):
            self.assertEqual(images[kind], images["basic"], kind)
        self.assertNotEqual(images["click"], images["basic"])
        self.assertNotEqual(images["text"], images["basic"])
        self.assertNotEqual(images["click"], images["text"])

        # The hand is replaced by the I-beam and back to the arrow, one request after the other.
        responses, last = self.show(cursor_request("click"), cursor_request("text"))
        self.assertEqual(responses, ["0000", "0000"])
        self.assertEqual(last, images["text"])
        responses, last = self.show(cursor_request("click"), cursor_request("basic"))
        self.assertEqual(last, images["basic"])

    def test_refused_kinds_answer_the_error_and_show_the_pointer(self):
        _, arrow = self.show(cursor_request("basic"))
        _, ibeam = self.show(cursor_request("text"))
        cases = [
            ("unknown kind after none", [cursor_request("none"), cursor_request("spinner")],
             "cursor kind spinner not implemented", arrow),
            ("missing kind after none", [cursor_request("none"), cursor_request(device=std_string("mouse"))],
             "cursor kind (null) not implemented", arrow),
            ("upper case keeps the I-beam", [cursor_request("text"), cursor_request("Text")],
             "cursor kind Text not implemented", ibeam),
        ]
        for name, requests, message, image in cases:
            with self.subTest(name):
                responses, shown = self.show(*requests)
                self.assertEqual(responses[0], "0000")
                self.assertEqual(std_error_message(responses[1]), ["error", message])
                self.assertEqual(shown, image)

    def test_wrong_typed_requests_answer_their_error_with_one_line_and_no_trace(self):
        std_int32 = bytes([0x03, 5, 0, 0, 0])
        cases = [("kind", std_call("activateSystemCursor", std_map([(std_string("kind"), std_int32)])),
                  "cursor kind (int32) not implemented"),
                 ("arguments", std_call("activateSystemCursor", std_int32),
                  "the arguments of activateSystemCursor are int32, not a map")]
        app = self.start_app({"steps": [send("flutter/mousecursor", name, hex=request) for name, request, _ in cases]})
        for name, _, message in cases:
            with self.subTest(name):
                self.assertEqual(std_error_message(app.wait_trace("response", id=name)["hex"]), ["error", message])
        self.assertClosedCleanly(app)
        for name, _, message in cases:
            with self.subTest(name):
                self.assertEqual([line for line in app.lines() if message in line],
                                 ["tarnwick: handler for method 'activateSystemCursor' on channel "
                                  f"'flutter/mousecursor' returned an error: {message}"], app.report())
        self.assertEqual(app.stderr, "", "no stack trace")


if __name__ == "__main__":
    harness.unittest.main()
