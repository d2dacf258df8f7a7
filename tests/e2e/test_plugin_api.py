"""The plugin API end to end: deferred replies, calls to Dart with a callback, an
event channel and window events, through the test application plugin_api_app."""

import json

import harness

API = "tarnwick_test/plugin_api"
EVENTS = "tarnwick_test/events"


def send(channel, method, args=None, id=None):
    return {"send": {"channel": channel, "json": {"method": method, "args": args}, "id": id or method}}


def wait_response(id):
    return {"wait": {"call": "response", "id": id}}


def envelope(line):
    return json.loads(line["text"])


class PluginApi(harness.TestCase):
    def start(self, steps, replies=()):
        return self.start_app({"replies": list(replies), "steps": steps}, executable="plugin_api_app")

    def test_deferred_reply_from_another_thread_leaves_the_main_thread_free(self):
        app = self.start([send(API, "later", {"n": 1}), send(API, "echo", "meanwhile")])
        later = app.wait_trace("response", id="later")
        echo = app.wait_trace("response", id="echo")
        self.assertEqual(envelope(later), [{"n": 1}])
        self.assertEqual(envelope(echo), ["meanwhile"])
        # The echo sent after "later" was answered while "later" was still being worked on.
        self.assertLess(echo["t_us"], later["t_us"], app.report())
        posted = app.trace("posted", id="later")[0]
        self.assertGreaterEqual(later["t_us"] - posted["t_us"], 200_000)
        self.assertFalse(later["in_callback"])
        self.assertClosedCleanly(app)

    def test_error_reply_carries_its_details_and_a_dropped_result_answers_empty(self):
        app = self.start([send(API, "fail"), send(API, "drop")])
        self.assertEqual(envelope(app.wait_trace("response", id="fail")), ["bad", "with details", {"why": "testing"}])
        self.assertEqual(app.wait_trace("response", id="drop")["hex"], "")
        self.assertClosedCleanly(app)

    def test_invoke_method_with_a_callback_from_a_main_thread_handler(self):
        dart = "tarnwick_test/dart"
        app = self.start([
            # No reply set up yet: the stand-in answers empty, as a Dart side without a handler does.
            send(API, "askDart", id="unanswered"), wait_response("unanswered"),
            {"reply": {"channel": dart, "json": ["forty-two"]}},
            send(API, "askDart", id="answered"), wait_response("answered"),
            {"reply": {"channel": dart, "json": ["denied", "no way", None]}},
            send(API, "askDart", id="refused"), wait_response("refused"),
            {"reply": {"channel": dart, "json": ["denied", "no way", {"retry_ms": 5}]}},
            send(API, "askDart", id="detailed"),
        ])
        self.assertEqual(envelope(app.wait_trace("response", id="unanswered")),
                         [{"onMain": True, "notImplemented": True}])
        self.assertEqual(envelope(app.wait_trace("response", id="answered")), [{"onMain": True, "reply": "forty-two"}])
        self.assertEqual(envelope(app.wait_trace("response", id="refused")),
                         [{"onMain": True, "error": ["denied", "no way", None]}])
        self.assertEqual(envelope(app.wait_trace("response", id="detailed")),
                         [{"onMain": True, "error": ["denied", "no way", {"retry_ms": 5}]}])
        questions = app.trace("FlutterEngineSendPlatformMessage", channel=dart)
        self.assertEqual(len(questions), 4, app.report())
        for question in questions:
            self.assertTrue(question["response_handle"])
            self.assertEqual(json.loads(question["text"]), {"method": "question", "args": "from main"})
        self.assertClosedCleanly(app)
        self.assertEqual(app.trace("FlutterEngineShutdown")[0]["unreleased_response_handles"], 0)

    def test_event_channel_listened_to_fed_ended_and_cancelled(self):
        events = lambda: app.trace("FlutterEngineSendPlatformMessage", channel=EVENTS)
        app = self.start([
            send(EVENTS, "listen", 3, id="listen"), wait_response("listen"),
            {"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": EVENTS, "count": 5}},
            # What the framework sends once the stream has ended.
            send(EVENTS, "cancel", None, id="cancel"), wait_response("cancel"),
            send(EVENTS, "listen", -1, id="forever"), wait_response("forever"),
            {"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": EVENTS, "count": 8}},
            send(EVENTS, "cancel", None, id="stop"), wait_response("stop"),
            send(EVENTS, "cancel", None, id="again"),
            send(EVENTS, "listen", "not a count", id="bad"),
        ])
        self.assertEqual(envelope(app.wait_trace("response", id="listen")), [None])
        self.assertEqual(envelope(app.wait_trace("response", id="cancel")), [None])
        stop = app.wait_trace("response", id="stop")
        self.assertEqual(envelope(stop), [None])
        self.assertEqual(envelope(app.wait_trace("response", id="again")),
                         ["error", "No active stream to cancel", None])
        self.assertEqual(envelope(app.wait_trace("response", id="bad")), ["bad_args", "listen takes a count", None])
        line = app.wait_stdout("plugin_api_app: the stream stopped after ")
        first = [event["hex"] and envelope(event) for event in events()[:5]]
        self.assertEqual(first, [[0], [1], [2], ["finished", "no more events", 3], ""])
        endless = events()[5:]
        self.assertEqual([envelope(event) for event in endless], [[i] for i in range(len(endless))])
        # At most the one event already on its way when the cancel came went out after it.
        self.assertLessEqual(len([e for e in endless if e["t_us"] > stop["t_us"]]), 1, app.report())
        self.assertEqual(line, f"tarnwick: plugin_api_app: the stream stopped after {len(endless)} events")
        self.assertEqual(app.lines().count("tarnwick: plugin_api_app: cancelled"), 2)
        self.assertClosedCleanly(app)

    def test_window_events_reach_the_plugin_and_the_shell_alike(self):
        app = self.start([{"frame": [0, 0, 0]}, {"task": {"delay_ms": 0, "id": "ready"}}])
        app.wait_trace("task_run", id="ready", timeout=20)
        app.window(timeout=20)
        app.focus()
        app.key("a")
        app.wait_stdout("plugin_api_app: key 65 0")
        lines = app.lines()
        self.assertLess(lines.index("tarnwick: plugin_api_app: key 65 1"),
                        lines.index("tarnwick: plugin_api_app: key 65 0"))
        keyevents = harness.wait_for(
            lambda: len(app.trace("FlutterEngineSendPlatformMessage", channel="flutter/keyevent")) >= 2,
            what="the shell's own key events")
        self.assertTrue(keyevents)
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
