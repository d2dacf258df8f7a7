"""The messenger end to end: platform messages from the engine stand-in to the
shell's channels and back, and messages the shell sends asking for a reply."""

import json

import harness


def call(method, args=None):
    return {"method": method, "args": args}


def envelope(line):
    """The JSON value of a traced payload."""
    return json.loads(line["text"])


class Messenger(harness.TestCase):
    def test_unknown_channel_and_undecodable_messages_each_get_one_empty_reply(self):
        # What an app awaiting a plugin this host lacks sends, and what no codec can read.
        app = self.start_app({"steps": [
            {"send": {"channel": "tarnwick_test/nobody%s", "text": "hello", "id": "nobody"}},
            {"send": {"channel": "flutter/platform", "text": "{not json", "id": "undecodable call"}},
            {"send": {"channel": "flutter/isolate", "hex": "ff", "id": "undecodable message"}},
            {"send": {"channel": "flutter/lifecycle", "text": "AppLifecycleState.resumed", "id": "unhandled"}},
        ]})
        for id in ("nobody", "undecodable call", "undecodable message", "unhandled"):
            answered = app.wait_trace("response", id=id)
            self.assertEqual(answered["hex"], "", id)
            self.assertFalse(answered["in_callback"], id)
        lines = app.lines()
        self.assertIn("tarnwick: no handler found for channel tarnwick_test/nobody%s", lines, app.report())
        self.assertTrue(any(line.startswith("tarnwick: handling message on channel flutter/platform failed: "
                                            "failed to decode incoming message") for line in lines), app.report())
        self.assertTrue(any(line.startswith("tarnwick: handling message on channel flutter/isolate failed: "
                                            "failed to decode incoming message") for line in lines), app.report())
        self.assertClosedCleanly(app)
        for id in ("nobody", "undecodable call", "undecodable message", "unhandled"):
            self.assertEqual(len(app.trace("response", id=id)), 1, id)
        self.assertEqual(app.trace("FlutterEngineShutdown")[0]["unanswered_messages"], 0)

    def test_method_call_on_a_builtin_channel_gets_its_envelope_through_the_engine(self):
        app = self.start_app({"steps": [
            {"send": {"channel": "flutter/navigation", "json": call("routeUpdated", {"routeName": "/home"}),
                      "id": "nav"}},
            {"send": {"channel": "flutter/navigation", "json": call("noSuchMethod"), "id": "missing"}},
        ]})
        answered = app.wait_trace("response", id="nav")
        self.assertEqual(envelope(answered), [None])
        # Sent from the main loop's drain of the queue, not from inside the engine's delivery.
        self.assertFalse(answered["in_callback"])
        missing = app.wait_trace("response", id="missing")
        self.assertEqual(missing["hex"], "")
        self.assertIn("tarnwick: no method handler registered for method 'noSuchMethod' on channel "
                      "'flutter/navigation'", app.lines())
        self.assertClosedCleanly(app)


class SendWithReply(harness.TestCase):
    """The test application's plugin calls the Dart side and answers with what it heard."""

    def start(self, steps):
        return self.start_app({
            "replies": [
                {"channel": "tarnwick_test/dart", "json": ["forty-two"]},
                {"channel": "tarnwick_test/dart_refuses", "json": ["denied", "no way", None]},
            ],
            "steps": steps,
        }, executable="messenger_app")

    def ask(self, method, channel, id):
        return {"send": {"channel": "tarnwick_test/messenger", "json": call(method, channel), "id": id}}

    def test_answer_and_error_answer_reach_the_waiting_handler(self):
        app = self.start([self.ask("ask", "tarnwick_test/dart", "ok"),
                          self.ask("ask", "tarnwick_test/dart_refuses", "refused")])
        self.assertEqual(envelope(app.wait_trace("response", id="ok")), ["forty-two"])
        self.assertEqual(envelope(app.wait_trace("response", id="refused")), ["denied", "no way", None])
        question = app.trace("FlutterEngineSendPlatformMessage", channel="tarnwick_test/dart")
        self.assertEqual(len(question), 1, app.report())
        self.assertTrue(question[0]["response_handle"])
        self.assertTrue(question[0]["on_main"])
        self.assertEqual(json.loads(question[0]["text"]), call("question", "from the shell"))
        self.assertClosedCleanly(app)

    def test_waiting_on_the_main_thread_fails_at_once_instead_of_hanging(self):
        app = self.start([self.ask("askOnMain", "tarnwick_test/dart", "main"),
                          self.ask("echo", "still here", "echo")])
        code, message, details = envelope(app.wait_trace("response", id="main"))
        self.assertEqual(code, "error")
        self.assertIn("main thread", message)
        self.assertIsNone(details)
        self.assertEqual(envelope(app.wait_trace("response", id="echo")), ["still here"])
        self.assertEqual(app.trace("FlutterEngineSendPlatformMessage", channel="tarnwick_test/dart"), [])
        self.assertClosedCleanly(app)

    def test_exception_in_a_handler_is_caught_answered_with_an_error_and_the_app_goes_on(self):
        app = self.start([self.ask("throw", None, "throw"), self.ask("echo", "after", "echo")])
        self.assertEqual(envelope(app.wait_trace("response", id="echo")), ["after"])
        self.assertIn("tarnwick: recovered from panic while handling call for method 'throw' on channel "
                      "'tarnwick_test/messenger': thrown by the test plugin", app.lines(), app.report())
        self.assertEqual(envelope(app.wait_trace("response", id="throw")), ["error", "thrown by the test plugin", None])
        self.assertClosedCleanly(app)
        # The log's own thread writes the trace; it is out by the time the app has ended.
        self.assertIn("0# ", app.stderr)

    def test_a_trace_reported_right_before_the_app_ends_is_still_written(self):
        # The app asks to end as soon as the throw is answered: the launcher's last
        # flush waits for the trace that the log's thread is still naming.
        exit_now = call("System.exitApplication", {"type": "required", "exitCode": 0})
        app = self.start([self.ask("throw", None, "throw"),
                          {"wait": {"call": "response", "id": "throw", "timeout_ms": 10000}},
                          {"send": {"channel": "flutter/platform", "json": exit_now, "id": "exit"}}])
        self.assertEqual(app.wait(), 0, app.report())
        self.assertEqual(envelope(app.trace("response", id="throw")[0]), ["error", "thrown by the test plugin", None])
        self.assertIn("tarnwick: recovered from panic while handling call for method 'throw' on channel "
                      "'tarnwick_test/messenger': thrown by the test plugin", app.lines(), app.report())
        # Named, not only addresses: the channel's boundary is in it.
        self.assertRegex(app.stderr, r"(?m)^ ?0# ", app.report())
        self.assertIn("MethodChannel", app.stderr, app.report())


if __name__ == "__main__":
    harness.main()
