"""A whole session end to end, the kind a real app goes through: started with an
initial route and a German locale under a window manager, it draws its first frame,
gets its metrics, says the framework is up, sets up a text field that the user types
into (with a character beyond the Basic Multilingual Plane), uses the clipboard both
ways with xclip, changes the cursor, is minimised and restored, moved, resized and
closed. Every step is judged by the trace, standard output and the exit status, and
the first frame by a screenshot. Run under the asan preset, LeakSanitizer checks the
whole session for leaks at its exit.
"""

import json
import struct

import harness

ROUTE = "/einstellungen"
FIRST_FRAME = (30, 144, 255)
SECOND_FRAME = (255, 140, 0)
COPIED = "Aus der App kopiert: Größe ✓"
PASTED = "Von xclip eingefügt 😀"
TYPED = "Grüße 😀"
F12 = 301  # GLFW's key code


def call(method, args=None):
    return {"method": method, "args": args}


def standard_string(text):
    data = text.encode()
    assert len(data) < 254
    return bytes([0x07, len(data)]) + data


def cursor_call(kind):
    """The standard-codec bytes of "activateSystemCursor" {"device": 0, "kind": kind}, as hex."""
    arguments = (bytes([0x0D, 2]) + standard_string("device") + b"\x03" + struct.pack("<i", 0)
                 + standard_string("kind") + standard_string(kind))
    return (standard_string("activateSystemCursor") + arguments).hex()


def send(channel, id, **payload):
    return {"send": {"channel": channel, "id": id, **payload}}


SCRIPT = {"steps": [
    {"frame": list(FIRST_FRAME)},
    send("flutter/platform", "switcher",
         json=call("SystemChrome.setApplicationSwitcherDescription", {"label": "Sitzung", "primaryColor": 4280391411})),
    send("flutter/textinput", "client", json=call("TextInput.setClient", [
        7, {"inputType": {"name": "TextInputType.text"}, "inputAction": "TextInputAction.done",
            "textCapitalization": "TextCapitalization.none"}])),
    send("flutter/textinput", "state",
         json=call("TextInput.setEditingState", {"text": "", "selectionBase": 0, "selectionExtent": 0})),
    send("flutter/textinput", "show", json=call("TextInput.show")),
    send("flutter/platform", "copy", json=call("Clipboard.setData", {"text": COPIED})),
    send("flutter/mousecursor", "cursor-text", hex=cursor_call("text")),
    # The test presses F12 once it has typed and xclip owns the clipboard.
    {"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": "flutter/keyevent",
              "contains": f'"keyCode":{F12}', "timeout_ms": 60000}},
    send("flutter/platform", "paste", json=call("Clipboard.getData", "text/plain")),
    send("flutter/mousecursor", "cursor-click", hex=cursor_call("click")),
    send("flutter/mousecursor", "cursor-basic", hex=cursor_call("basic")),
    {"frame": list(SECOND_FRAME)},
]}


class Session(harness.TestCase):
    DISPLAY_OPTIONS = {"wm": True}

    def messages(self, app, channel):
        return [line for line in app.trace("FlutterEngineSendPlatformMessage", channel=channel)]

    def metrics(self, app):
        return [(line["width"], line["height"]) for line in app.trace("FlutterEngineSendWindowMetricsEvent")]

    def test_a_whole_session(self):
        app = self.start_app(SCRIPT, env={"TARNWICK_ROUTE": ROUTE, "LANG": "de_DE.UTF-8"})
        clipboard = self.clipboard()

        # Start-up: the German locale, the first metrics, the first frame on screen.
        app.wait_trace("frame")
        locale = app.trace("FlutterEngineUpdateLocales")
        self.assertEqual(len(locale), 1, app.report())
        self.assertEqual((locale[0]["locales"][0]["language_code"], locale[0]["locales"][0]["country_code"]),
                         ("de", "DE"))
        first = app.trace("FlutterEngineSendWindowMetricsEvent")[0]
        self.assertEqual((first["width"], first["height"]), (800, 600))
        self.assertGreater(first["pixel_ratio"], 0)
        _, _, width, height = app.geometry()
        shot = harness.wait_for(lambda: (lambda s: s if s.pixel(width // 2, height // 2) == FIRST_FRAME else None)(
            app.screenshot()), timeout=10, what="the first frame on screen")
        self.assertEqual(shot.pixel(5, 5), FIRST_FRAME)
        self.assertEqual(shot.pixel(width - 5, height - 5), FIRST_FRAME)

        # The framework is up: the switcher call is answered and the initial route pushed.
        self.assertEqual(json.loads(app.wait_trace("response", id="switcher")["text"]), [None])
        pushed = harness.wait_for(lambda: [json.loads(line["text"]) for line in self.messages(app, "flutter/navigation")],
                                  what="the initial route")
        self.assertEqual(pushed, [call("pushRoute", ROUTE)])

        # A text field: set up, then typed into with real keys.
        for id in ("client", "state", "show"):
            self.assertEqual(json.loads(app.wait_trace("response", id=id)["text"]), [None], id)
        app.focus()
        app.type(TYPED)

        def typed():
            states = [json.loads(line["text"]) for line in self.messages(app, "flutter/textinput")]
            states = [s["args"] for s in states if s["method"] == "TextInputClient.updateEditingState"]
            return states[-1] if states and states[-1][1]["text"] == TYPED else None
        client, state = harness.wait_for(typed, what=lambda: f"the typed text {TYPED!r}\n{app.report()}")
        self.assertEqual(client, 7)
        self.assertEqual((state["selectionBase"], state["selectionExtent"]), (len(TYPED.encode("utf-16-le")) // 2,) * 2)

        # The clipboard, both ways.
        self.assertEqual(json.loads(app.wait_trace("response", id="copy")["text"]), [None])
        harness.wait_for(lambda: clipboard.get() == COPIED, what="xclip to read the app's text")
        clipboard.set(PASTED)
        app.key("F12")
        self.assertEqual(json.loads(app.wait_trace("response", id="paste")["text"]), [{"text": PASTED}])

        # Cursor kinds: each call answered with the standard codec's null success.
        for id in ("cursor-text", "cursor-click", "cursor-basic"):
            self.assertEqual(app.wait_trace("response", id=id)["hex"], "0000", id)
        app.wait_trace("frame", count=2)

        # Minimised and restored: the lifecycle follows.
        app.minimize()
        app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle", text="AppLifecycleState.paused")
        app.activate()
        app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/lifecycle", text="AppLifecycleState.resumed")

        # Moved: one refresh of the metrics once the move has settled, size unchanged.
        before = len(self.metrics(app))
        app.move(300, 200)
        harness.wait_for(lambda: len(self.metrics(app)) > before, what="the metrics after the move")
        self.assertEqual(self.metrics(app)[-1], (800, 600))

        # Resized: the engine hears the new size.
        app.resize(640, 480)
        harness.wait_for(lambda: self.metrics(app)[-1] == (640, 480),
                         what=lambda: f"metrics of 640 x 480, got {self.metrics(app)[-3:]}")

        self.assertClosedCleanly(app)
        lines = app.lines()
        self.assertFalse([line for line in lines if "panic" in line or "failed" in line or "no handler" in line],
                         app.report())
        self.assertEqual(app.stderr, "", app.report())
        shutdown = app.trace("FlutterEngineShutdown")[0]
        self.assertEqual((shutdown["unanswered_messages"], shutdown["unreleased_response_handles"]), (0, 0))


if __name__ == "__main__":
    harness.main()
