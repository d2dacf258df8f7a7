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
    def test_unhandled_channel_gets_a_line_and_no_reply(self):
        app = self.start_app({"steps": [
            {"send": {"channel": "tarnwick_test/nobody%s", "text": "hello", "id": "nobody"}},
            # Handled in order on the main thread: once this is answered, the first would have been too.
            {"send": {"channel": "flutter/navigation", "json": call("routeUpdated", {"routeName": "/"}),
                      "id": "nav"}},
        ]})
        app.wait_trace("response", id="nav")
        self.assertIn("tarnwick: no handler found for channel tarnwick_test/nobody%s", app.lines(), app.report())
        self.assertEqual(app.trace("response", id="nobody"), [])
        self.assertClosedCleanly(app)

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

    def test_exception_in_a_handler_is_caught_and_the_app_goes_on(self):
        app = self.start([self.ask("throw", None, "throw"), self.ask("echo", "after", "echo")])
        self.assertEqual(envelope(app.wait_trace("response", id="echo")), ["after"])
        self.assertIn("tarnwick: recovered from panic while handling call for method 'throw' on channel "
                      "'tarnwick_test/messenger': thrown by the test plugin", app.lines(), app.report())
        self.assertIn("0# ", app.stderr)
        self.assertEqual(app.trace("response", id="throw"), [])
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
