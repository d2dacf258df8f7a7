"""The clipboard end to end: the app's "flutter/platform" clipboard calls against
a real second X client (xclip) that owns or reads the clipboard."""

import json
import os
import subprocess
import time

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


# A sanitizer build takes minutes over 20 MiB of JSON; there the text is cut.
LARGE_CHARACTERS = (5 << 19) if harness.instrumented() else (10 << 20)


class LargeClipboard(harness.TestCase):
    # The server's smallest request size (4 MiB): text larger than that goes out in pieces.
    DISPLAY_OPTIONS = {"server_args": ("-maxbigreqsize", "1")}

    def test_text_larger_than_one_request_reaches_the_pasting_application_whole(self):
        clipboard = self.clipboard()
        clipboard.set("before")
        large = "é" * LARGE_CHARACTERS  # 20 MiB of UTF-8 (5 MiB under a sanitizer)
        app = self.start_app({"steps": [
            send("large", "Clipboard.setData", {"text": large}),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="large", timeout=120)), [None], app.report())
        self.assertEqual(clipboard.get(), large)
        self.assertTrue(app.running(), app.report())
        self.assertClosedCleanly(app)


PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_peer.py")
# The peers need python-xlib, which Debian installs for its own interpreter.
PEER_PYTHON = "/usr/bin/python3"


class PeerCase(harness.TestCase):
    def peer(self, *args, until="ready"):
        """Starts a clipboard peer and waits for its first line; it is stopped when the test ends."""
        process = harness._spawn([PEER_PYTHON, PEER, *args], env=self.display.client_env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(harness._stop, process)
        if until is not None:
            line = process.stdout.readline().strip()
            self.assertEqual(line, until, process.stderr.read() if process.poll() is not None else line)
        return process

    def answer(self, *args, timeout=30):
        """Runs a requestor peer to its end and gives what it saw."""
        process = self.peer(*args, until=None)
        out, err = process.communicate(timeout=timeout)
        self.assertEqual(process.returncode, 0, err)
        return json.loads(out)

    def elapsed(self, app, id):
        """Seconds from the stand-in's posting of the message id to the shell's answer."""
        posted = app.wait_trace("posted", id=id)["t_us"]
        answered = app.wait_trace("response", id=id, timeout=60)["t_us"]
        return (answered - posted) / 1e6


class HostilePeers(PeerCase):
    def test_requestors_that_vanish_or_forge_requests_do_not_end_the_app(self):
        # Large enough that the answer goes out in pieces, the path that watches the requestor's window.
        text = "x" * (1 << 20)
        app = self.start_app({"steps": [send("set", "Clipboard.setData", {"text": text})]})
        self.assertEqual(envelope(app.wait_trace("response", id="set")), [None], app.report())
        self.assertEqual(self.answer("vanish", "--count", "20"), {"asked": 20})
        self.assertEqual(self.answer("forge", "--count", "10"), {"forged": 10})
        # Errors about the gone windows come back to the app; give them time to arrive.
        time.sleep(0.5)
        self.assertTrue(app.running(), app.report())
        # It still serves the next paste whole.
        self.assertEqual(self.clipboard().get(), text)
        self.assertClosedCleanly(app)

    def test_an_owner_that_does_not_answer_reads_as_no_text_and_the_app_goes_on(self):
        for name, args in [("silent", ["--silent"]), ("answers after 5 s", ["--delay", "5", "--text", "late"])]:
            with self.subTest(name):
                owner = self.peer("own", *args)
                app = self.start_app({"steps": [
                    send("get", "Clipboard.getData", "text/plain"),
                    send("has", "Clipboard.hasStrings"),
                    send("other", "HapticFeedback.vibrate"),
                ]})
                self.assertEqual(envelope(app.wait_trace("response", id="get", timeout=10)), [None], app.report())
                self.assertEqual(envelope(app.wait_trace("response", id="has")), [{"value": False}])
                # Given up after 2 s without progress, and nothing else waited for it.
                self.assertGreaterEqual(self.elapsed(app, "get"), 1.9)
                self.assertLess(self.elapsed(app, "get"), 4)
                self.assertLess(self.elapsed(app, "other"), 1)
                self.assertTrue(any(line.startswith("tarnwick: clipboard: the clipboard's owner (window 0x")
                                    and line.endswith("did not answer within 2 s; read as no text")
                                    for line in app.lines()), app.report())
                self.assertClosedCleanly(app)
                harness._stop(owner)

    def test_an_owner_that_stops_midway_through_its_pieces_reads_as_no_text(self):
        cases = [
            # Its window goes with it, and that ends the read before the wait would.
            ("dies", "--die-after", 0, 1.5, "went away before it had sent its text; read as no text"),
            ("stalls", "--stall-after", 1.9, 4, "stopped sending its text after 3072 bytes; read as no text"),
        ]
        for name, option, at_least, below, line in cases:
            with self.subTest(name):
                owner = self.peer("own", "--size", "100000", "--piece", "1024", option, "3")
                app = self.start_app({"steps": [send("get", "Clipboard.getData", "text/plain")]})
                self.assertEqual(envelope(app.wait_trace("response", id="get", timeout=10)), [None], app.report())
                self.assertGreaterEqual(self.elapsed(app, "get"), at_least)
                self.assertLess(self.elapsed(app, "get"), below)
                self.assertTrue(any(l.endswith(line) for l in app.lines()), app.report())
                self.assertClosedCleanly(app)
                harness._stop(owner)

    def test_an_owner_of_latin1_only_is_read_as_latin1(self):
        self.peer("own", "--latin1", "--text", "café üß © ÿ end")
        app = self.start_app({"steps": [
            send("get", "Clipboard.getData", "text/plain"),
            send("has", "Clipboard.hasStrings"),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="get")), [{"text": "café üß © ÿ end"}], app.report())
        self.assertEqual(envelope(app.wait_trace("response", id="has")), [{"value": True}])
        self.assertClosedCleanly(app)


# Under a sanitizer the pieces are fewer; the ratio still tells linear from quadratic.
SMALL_PIECES_MIB = (1, 10) if harness.instrumented() else (5, 50)


class IncrementalReads(PeerCase):
    def read_in_pieces(self, size):
        owner = self.peer("own", "--size", str(size), "--piece", "1024")
        app = self.start_app({"steps": [send("get", "Clipboard.getData", "text/plain")]})
        reply = envelope(app.wait_trace("response", id="get", timeout=240))
        expected = (b"0123456789abcdef" * (size // 16 + 1))[:size].decode()
        self.assertEqual(reply, [{"text": expected}], f"{len(str(reply))} characters of reply")
        seconds = self.elapsed(app, "get")
        self.assertClosedCleanly(app)
        harness._stop(owner)
        return seconds

    def test_text_in_1_kib_pieces_is_read_whole_in_time_linear_in_its_size(self):
        small, large = SMALL_PIECES_MIB
        small_seconds = self.read_in_pieces(small << 20)
        large_seconds = self.read_in_pieces(large << 20)
        # Ten times the pieces: about ten times as long when each piece costs the same,
        # a hundred times when each costs as much as all before it.
        self.assertLess(large_seconds / small_seconds, 30, (small_seconds, large_seconds))


class ServedTargets(PeerCase):
    def test_our_text_is_served_in_every_text_target(self):
        app = self.start_app({"steps": [send("set", "Clipboard.setData", {"text": "café € end"})]})
        self.assertEqual(envelope(app.wait_trace("response", id="set")), [None], app.report())
        utf8 = "café € end".encode().decode("latin-1")
        seen = self.answer("ask", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "TARGETS",
                           "image/png")
        self.assertEqual(seen["UTF8_STRING"], {"type": "UTF8_STRING", "latin1": utf8})
        self.assertEqual(seen["STRING"], {"type": "STRING", "latin1": "café ? end"})
        self.assertEqual(seen["TEXT"], {"type": "UTF8_STRING", "latin1": utf8})
        self.assertEqual(seen["text/plain;charset=utf-8"], {"type": "text/plain;charset=utf-8", "latin1": utf8})
        self.assertEqual(seen["TARGETS"], sorted(["TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "TEXT",
                                                  "text/plain;charset=utf-8"]))
        self.assertIsNone(seen["image/png"])
        # MULTIPLE: each pair converted, the ones we cannot give refused.
        self.assertEqual(self.answer("multiple", "UTF8_STRING", "STRING", "image/png"),
                         {"answered": True, "UTF8_STRING": utf8, "STRING": "café ? end", "image/png": None})
        self.assertClosedCleanly(app)


class ClipboardManager(PeerCase):
    def test_copied_text_survives_the_app_through_the_clipboard_manager(self):
        manager = self.peer("manager")
        app = self.start_app({"steps": [send("set", "Clipboard.setData", {"text": "kept after exit ✓"})]})
        self.assertEqual(envelope(app.wait_trace("response", id="set")), [None], app.report())
        self.assertClosedCleanly(app)
        self.assertEqual(manager.stdout.readline().strip(), "saved")
        self.assertEqual(self.clipboard().get(), "kept after exit ✓")

    def test_a_manager_that_never_answers_holds_the_exit_at_most_a_second(self):
        self.peer("manager", "--silent")
        app = self.start_app({"steps": [send("set", "Clipboard.setData", {"text": "not kept"})]})
        self.assertEqual(envelope(app.wait_trace("response", id="set")), [None], app.report())
        started = time.monotonic()
        self.assertEqual(app.close(), 0, app.report())
        self.assertLess(time.monotonic() - started, 5, app.report())
        lines = app.lines()
        self.assertEqual(lines[-2], "tarnwick: closing application", app.report())
        self.assertRegex(lines[-1], r"^tarnwick: clipboard: the clipboard manager \(window 0x[0-9a-f]+\) did not take "
                                    r"the copied text within 1000 ms$")


if __name__ == "__main__":
    harness.unittest.main()
