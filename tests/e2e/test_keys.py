"""Real key presses in the window reach the framework as raw key events on
"flutter/keyevent"; Escape asks it to pop a route; Home and End come with the
synthetic Alt+arrow events that move a text field's caret."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

KEY_A, KEY_ESCAPE, KEY_LEFT, KEY_HOME, KEY_UNKNOWN = 65, 256, 263, 268, -1
MOD_SHIFT, MOD_ALT = 1, 4


def sent(app, channel):
    """The JSON of every message the shell has sent on channel, in order."""
    return [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage", channel=channel)]


def set_client(client_id=1, **conf):
    return [{"send": {"channel": "flutter/textinput", "id": "client",
                      "json": {"method": "TextInput.setClient", "args": [client_id, conf]}}},
            {"wait": {"call": "response", "id": "client"}}]


class Keys(harness.TestCase):
    def start(self, steps=()):
        """Runs the app and waits until the stand-in has played its steps and the window has focus."""
        app = self.start_app({"steps": [{"frame": [0, 0, 0]}, *steps, {"task": {"delay_ms": 0, "id": "ready"}}]})
        app.wait_trace("task_run", id="ready", timeout=20)
        app.window(timeout=20)
        app.focus()
        return app

    def key_events(self, app, count):
        harness.wait_for(lambda: len(sent(app, "flutter/keyevent")) >= count, timeout=10,
                         what=lambda: f"{count} key events\n{app.report()}")
        # Nothing more may follow: give a straggler the time to show up.
        time.sleep(0.3)
        return sent(app, "flutter/keyevent")

    def test_a_letter_and_an_arrow_arrive_as_keydown_and_keyup(self):
        app = self.start()
        app.key("a")
        app.key("shift+Left")
        events = self.key_events(app, 6)
        letter = {"keymap": "linux", "character": "a", "keyCode": KEY_A, "modifiers": 0, "toolkit": "glfw",
                  "scanCode": 38, "unicodeScalarValues": 97}
        self.assertEqual(events[0], {**letter, "type": "keydown"})
        self.assertEqual(list(events[0]), ["keymap", "character", "keyCode", "modifiers", "type", "toolkit",
                                           "scanCode", "unicodeScalarValues"], "the keys in the framework's order")
        self.assertEqual(events[1], {**letter, "type": "keyup"})

        # Shift and Left (xdotool may let go of them in either order); keys without a
        # name carry no code point.
        self.assertEqual([e["type"] for e in events[2:4]], ["keydown", "keydown"], events)
        self.assertEqual(events[2]["keyCode"], 340, "left Shift")
        left = [e for e in events[2:6] if e["keyCode"] == KEY_LEFT]
        self.assertEqual([e["type"] for e in left], ["keydown", "keyup"], events)
        self.assertEqual(left[0]["modifiers"] & MOD_SHIFT, MOD_SHIFT)
        for event in left:
            self.assertEqual(event["keyCode"], KEY_LEFT)
            self.assertEqual(event["character"], "")
            self.assertNotIn("unicodeScalarValues", event)
            self.assertGreater(event["scanCode"], 0)
        for event in events:
            self.assertNotIn("characters", event)
            self.assertNotIn("charactersIgnoringModifiers", event)
        self.assertEqual(len(events), 6, events)
        self.assertClosedCleanly(app)

    def test_a_key_glfw_has_no_code_for_is_still_sent(self):
        # xdotool types a character missing from the layout on a keycode it maps for the
        # moment; GLFW knows no key there and has no name for it.
        app = self.start()
        app.type("\u00e9")
        events = self.key_events(app, 2)
        self.assertEqual([(e["type"], e["keyCode"], e["character"]) for e in events],
                         [("keydown", KEY_UNKNOWN, ""), ("keyup", KEY_UNKNOWN, "")], events)
        self.assertTrue(all(e["keymap"] == "linux" and e["scanCode"] > 0 for e in events), events)
        self.assertFalse([line for line in app.lines() if "recovered from panic" in line], app.report())
        self.assertClosedCleanly(app)

    def test_escape_sends_one_pop_route_per_press(self):
        app = self.start()
        app.key("Escape")
        # Held down long enough for the server's auto-repeat to start.
        app.display.xdotool("keydown", "Escape")
        time.sleep(0.8)
        app.display.xdotool("keyup", "Escape")
        events = self.key_events(app, 4)
        # One press, then a held press whose repeats each reach the framework as a keydown.
        downs = [e for e in events if e["keyCode"] == KEY_ESCAPE and e["type"] == "keydown"]
        self.assertGreaterEqual(len(downs), 3, events)
        self.assertEqual(sent(app, "flutter/navigation"), [{"method": "popRoute", "args": None}] * 2, app.report())
        self.assertClosedCleanly(app)

    def test_home_sends_alt_left_press_and_release_before_itself(self):
        app = self.start(set_client())
        app.key("Home")
        events = self.key_events(app, 4)
        self.assertEqual([(e["keyCode"], e["type"]) for e in events],
                         [(KEY_LEFT, "keydown"), (KEY_LEFT, "keyup"), (KEY_HOME, "keydown"), (KEY_HOME, "keyup")],
                         events)
        for synthetic in events[:2]:
            self.assertEqual(synthetic["modifiers"] & MOD_ALT, MOD_ALT)
            self.assertEqual(synthetic["scanCode"], 113, "the scancode of the Left key")
        self.assertEqual(events[2]["modifiers"] & MOD_ALT, 0)
        self.assertClosedCleanly(app)

    def test_home_without_a_client_sends_only_itself(self):
        app = self.start()
        app.key("Home")
        events = self.key_events(app, 2)
        self.assertEqual([(e["keyCode"], e["type"]) for e in events], [(KEY_HOME, "keydown"), (KEY_HOME, "keyup")])
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
