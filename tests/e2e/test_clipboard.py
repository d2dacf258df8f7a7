"""The clipboard end to end: the app's "flutter/platform" clipboard calls against
a real second X client (xclip) that owns or reads the clipboard."""

import json

import harness


def call(method, args=None):
    return {"method": method, "args": args}


def envelope(line):
    return json.loads(line["text"])


def send(id, method, args=None):
    return {"send": {"channel": "flutter/platform", "id": id, "json": call(method, args)}}


UNSUPPORTED = "obtaining mime type {} from clipboard is not yet supported in tarnwick"


class Clipboard(harness.TestCase):
    def test_text_set_by_the_app_is_what_xclip_reads(self):
        cases = [
            ("unicode", send("set", "Clipboard.setData", {"text": "grüße, 世界 😀\nline two"}),
             "grüße, 世界 😀\nline two"),
            ("cut at NUL", send("set", "Clipboard.setData", {"text": "before\u0000after"}), "before"),
            # A string cut inside an emoji, as the framework's encoder writes it: one half of the pair.
            ("a lone surrogate escape", {"send": {"channel": "flutter/platform", "id": "set", "text":
                                                  '{"method":"Clipboard.setData","args":{"text":"cut \\ud83d"}}'}},
             "cut \ufffd"),
        ]
        for name, step, expected in cases:
            with self.subTest(name):
                app = self.start_app({"steps": [step]})
                self.assertEqual(envelope(app.wait_trace("response", id="set")), [None], app.report())
                # The app owns the clipboard only while it runs.
                self.assertEqual(self.clipboard().get(), expected)
                self.assertClosedCleanly(app)

    def test_text_set_by_xclip_is_what_the_app_reads(self):
        text = "from xclip: ünïcödé ✓"
        self.clipboard().set(text)
        app = self.start_app({"steps": [
            send("get", "Clipboard.getData", "text/plain"),
            send("has", "Clipboard.hasStrings", "text/plain"),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="get")), [{"text": text}], app.report())
        self.assertEqual(envelope(app.wait_trace("response", id="has")), [{"value": True}])
        self.assertClosedCleanly(app)

    def test_an_empty_clipboard_reads_as_the_empty_text(self):
        clipboard = self.clipboard()
        # An owner that has exited leaves the clipboard without text.
        clipboard.set("gone soon")
        clipboard.release()
        harness.wait_for(lambda: clipboard.get() is None, what="the clipboard to lose its owner")
        app = self.start_app({"steps": [
            send("get", "Clipboard.getData", "text/plain"),
            send("has", "Clipboard.hasStrings"),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="get")), [{"text": ""}], app.report())
        self.assertEqual(envelope(app.wait_trace("response", id="has")), [{"value": False}])
        # No text is no failure: nothing on either stream about it.
        self.assertNotIn("FormatUnavailable", app.stdout + app.stderr)
        self.assertClosedCleanly(app)

    def test_setting_an_empty_object_empties_the_clipboard(self):
        self.clipboard().set("old text")
        app = self.start_app({"steps": [
            send("set", "Clipboard.setData", {}),
            send("has", "Clipboard.hasStrings"),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="set")), [None])
        self.assertEqual(envelope(app.wait_trace("response", id="has")), [{"value": False}], app.report())
        self.assertClosedCleanly(app)

    def test_other_formats_and_bad_arguments_fail(self):
        self.clipboard().set("kept")
        app = self.start_app({"steps": [
            send("html", "Clipboard.getData", "text/html"),
            send("upper", "Clipboard.getData", "TEXT/PLAIN"),
            send("null", "Clipboard.getData", None),
            send("number", "Clipboard.getData", 5),
            send("badset", "Clipboard.setData", {"text": 5}),
        ]})
        expected = {
            "html": UNSUPPORTED.format("text/html"),
            "upper": UNSUPPORTED.format("TEXT/PLAIN"),
            # An empty format: two blanks stand together.
            "null": UNSUPPORTED.format(""),
        }
        for id, message in expected.items():
            self.assertEqual(envelope(app.wait_trace("response", id=id)), ["error", message, None], id)
            self.assertIn(f"tarnwick: handler for method 'Clipboard.getData' on channel 'flutter/platform' "
                          f"returned an error: {message}", app.lines())
        code, message, details = envelope(app.wait_trace("response", id="number"))
        self.assertTrue(message.startswith("failed to decode json arguments for handleClipboardGetData: "), message)
        code, message, details = envelope(app.wait_trace("response", id="badset"))
        self.assertTrue(message.startswith("failed to decode json arguments for handleClipboardSetData: "), message)
        # A failed set leaves the clipboard as it was.
        self.assertEqual(self.clipboard().get(), "kept")
        self.assertClosedCleanly(app)


# A sanitizer build takes minutes over 20 MiB of JSON; there the server is given
# its smallest request size (4 MiB) instead, and the text is cut to match.
REQUEST_LIMIT_ARGS, TOO_LARGE_CHARACTERS = (("-maxbigreqsize", "1"), 5 << 19) if harness.instrumented() \
    else ((), 10 << 20)


class LargeClipboard(harness.TestCase):
    DISPLAY_OPTIONS = {"server_args": REQUEST_LIMIT_ARGS}

    def test_text_larger_than_the_server_takes_is_refused_and_the_app_goes_on(self):
        clipboard = self.clipboard()
        clipboard.set("before")
        too_large = "é" * TOO_LARGE_CHARACTERS  # 20 MiB of UTF-8 (5 MiB under a sanitizer)
        app = self.start_app({"steps": [
            send("too large", "Clipboard.setData", {"text": too_large}),
            {"wait": {"call": "response", "id": "too large", "timeout_ms": 60000}},
            send("small", "Clipboard.setData", {"text": "small"}),
        ]})
        reply = envelope(app.wait_trace("response", id="too large", timeout=120))
        self.assertEqual(reply[0], "error", "the text is refused")
        self.assertRegex(reply[1], rf"^clipboard text of {2 * TOO_LARGE_CHARACTERS} bytes is more than the X server "
                                   r"takes in one request \(\d+ bytes\)$")
        # The other application's paste gets the text the app sets next: it lives on.
        self.assertEqual(envelope(app.wait_trace("response", id="small")), [None], app.report())
        self.assertEqual(clipboard.get(), "small")
        self.assertTrue(app.running(), app.report())
        self.assertClosedCleanly(app)

if __name__ == "__main__":
    harness.unittest.main()
