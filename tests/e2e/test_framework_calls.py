"""What a current framework sends that a desktop host answers beyond the basics, end to
end: the app ending itself with "System.exitApplication" (required, or cancelable
after asking the framework with "System.requestAppExit"), and the calls that are
answered as the framework expects without a line on standard output."""

import json

import harness
from test_plugins import STD_NULL, call, envelope, send, std_call

EXIT = "tarnwick: closing application"


def exit_call(type, code):
    return call("System.exitApplication", {"type": type, "exitCode": code})


def asked(app):
    """The shell's "System.requestAppExit" calls, as the stand-in received them."""
    return [line for line in app.trace("FlutterEngineSendPlatformMessage", channel="flutter/platform")
            if json.loads(line["text"]).get("method") == "System.requestAppExit"]


class ExitApplication(harness.TestCase):
    def assertEndedLikeAClose(self, app, status):
        self.assertEqual(app.wait(), status, app.report())
        self.assertEqual(app.lines()[-1:], [EXIT], app.report())
        shutdown = app.trace("FlutterEngineShutdown")
        self.assertEqual(len(shutdown), 1, app.report())
        # The exit call was answered before the engine stopped.
        self.assertEqual(shutdown[0]["unanswered_messages"], 0, app.report())

    def test_required_answers_exit_then_ends_with_the_exit_code(self):
        app = self.start_app({"steps": [
            {"frame": [0, 0, 255]},
            send("flutter/platform", "exit", json=exit_call("required", 3)),
        ]})
        self.assertEndedLikeAClose(app, 3)
        self.assertEqual(envelope(app.trace("response", id="exit")[0]), [{"response": "exit"}])
        self.assertEqual(asked(app), [])

    def test_cancelable_asks_the_framework_and_follows_its_answer(self):
        app = self.start_app({"steps": [
            {"reply": {"channel": "flutter/platform", "json": [{"response": "cancel"}]}},
            send("flutter/platform", "cancelled", json=exit_call("cancelable", 4)),
            {"wait": {"call": "response", "id": "cancelled"}},
            # The test looks at the app still running, then moves the pointer.
            {"wait": {"call": "FlutterEngineSendPointerEvent", "timeout_ms": 20000}},
            {"reply": {"channel": "flutter/platform", "json": [{"response": "exit"}]}},
            send("flutter/platform", "allowed", json=exit_call("cancelable", 5)),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="cancelled")), [{"response": "cancel"}])
        question = asked(app)
        self.assertEqual(len(question), 1, app.report())
        self.assertEqual(json.loads(question[0]["text"]), call("System.requestAppExit"))
        self.assertTrue(question[0]["response_handle"])
        self.assertTrue(app.running(), app.report())
        self.assertEqual(app.trace("FlutterEngineShutdown"), [])
        app.window()
        app.mousemove(100, 100)
        self.assertEndedLikeAClose(app, 5)
        self.assertEqual(envelope(app.trace("response", id="allowed")[0]), [{"response": "exit"}])
        self.assertEqual(len(asked(app)), 2)

    def test_an_empty_or_error_answer_counts_as_exit(self):
        for name, replies, code in [("empty", [], 7),
                                    ("error", [{"reply": {"channel": "flutter/platform",
                                                          "json": ["error", "no exit handler", None]}}], 8)]:
            with self.subTest(name):
                app = self.start_app({"steps": replies + [
                    send("flutter/platform", "exit", json=exit_call("cancelable", code))]})
                self.assertEndedLikeAClose(app, code)
                self.assertEqual(len(asked(app)), 1)
                self.assertEqual(envelope(app.trace("response", id="exit")[0]), [{"response": "exit"}])

    def test_bad_arguments_are_refused_and_the_app_runs_on(self):
        app = self.start_app({"steps": [
            send("flutter/platform", "bad", json=call("System.exitApplication", {"type": "now", "exitCode": 1})),
        ]})
        self.assertEqual(envelope(app.wait_trace("response", id="bad")),
                         ["error", "failed to decode json arguments for handleExitApplication: unknown exit type now",
                          None])
        self.assertTrue(app.running())
        self.assertClosedCleanly(app)


class QuietAnswers(harness.TestCase):
    def test_calls_a_desktop_may_ignore_are_answered_without_a_line(self):
        json_calls = [
            ("flutter/platform", call("System.initializationComplete"), None),
            ("flutter/platform", call("SystemChrome.setPreferredOrientations", ["DeviceOrientation.portraitUp"]), None),
            ("flutter/platform", call("SystemChrome.setEnabledSystemUIMode", "SystemUiMode.edgeToEdge"), None),
            ("flutter/platform", call("SystemChrome.restoreSystemUIOverlays"), None),
            ("flutter/platform", call("LiveText.isLiveTextInputAvailable"), False),
            ("flutter/navigation", call("selectMultiEntryHistory"), None),
            ("flutter/textinput", call("TextInput.updateConfig", {
                "inputType": {"name": "TextInputType.text", "signed": None, "decimal": None},
                "readOnly": False, "obscureText": False, "autocorrect": True,
                "inputAction": "TextInputAction.done", "textCapitalization": "TextCapitalization.none"}), None),
            ("flutter/textinput", call("TextInput.finishAutofillContext", True), None),
        ]
        steps = [send(channel, str(i), json=message) for i, (channel, message, _) in enumerate(json_calls)]
        steps.append(send("flutter/processtext", "processtext", hex=std_call("ProcessText.queryTextActions", STD_NULL)))
        app = self.start_app({"steps": steps})
        for i, (_, message, result) in enumerate(json_calls):
            self.assertEqual(envelope(app.wait_trace("response", id=str(i))), [result], message["method"])
        # The standard codec's success envelope holding an empty map.
        self.assertEqual(app.wait_trace("response", id="processtext")["hex"], "000d00")
        self.assertClosedCleanly(app)
        self.assertEqual(app.lines(), [EXIT], app.report())
        # A window-manager close never asks the framework.
        self.assertEqual(asked(app), [])


if __name__ == "__main__":
    harness.unittest.main()
