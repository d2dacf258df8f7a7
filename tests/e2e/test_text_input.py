"""Typing into a text field that the framework (here the stand-in's script) has
made active: the shell edits its copy of the field and sends every new state
back; Enter performs the field's action."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

KEY_ENTER = 257


def method_call(method, args):
    return {"method": method, "args": args}


def sent(app, channel):
    return [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage", channel=channel)]


def state(text, selection):
    return {"text": text, "selectionBase": selection, "selectionExtent": selection, "selectionAffinity": ""}


class TextInput(harness.TestCase):
    def start(self, conf, text="", selection=(0, 0), raw_state=None):
        """Runs the app with client 3 set to conf and its state set, and waits for the window's focus.

        raw_state: the state call's JSON text as the framework wrote it, in place of text and selection.
        """
        editing = {"text": text, "selectionBase": selection[0], "selectionExtent": selection[1]}
        state_payload = ({"text": raw_state} if raw_state is not None
                         else {"json": method_call("TextInput.setEditingState", editing)})
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient", [3, conf])}},
            {"send": {"channel": "flutter/textinput", "id": "state", **state_payload}},
            {"wait": {"call": "response", "id": "state"}},
        ]})
        for id in ("client", "state"):
            reply = app.wait_trace("response", id=id, timeout=20)
            self.assertEqual(json.loads(reply["text"]), [None], app.report())
        app.window(timeout=20)
        app.focus()
        return app

    def text_input_calls(self, app, count):
        """The calls the shell has made on "flutter/textinput", once there are count of them (and no more)."""
        harness.wait_for(lambda: len(sent(app, "flutter/textinput")) >= count, timeout=10,
                         what=lambda: f"{count} calls on flutter/textinput\n{app.report()}")
        time.sleep(0.3)
        return sent(app, "flutter/textinput")

    def test_typed_text_reaches_the_framework_with_the_caret_after_it(self):
        app = self.start({"inputType": {"name": "TextInputType.text"}, "inputAction": "TextInputAction.done"})
        app.type("ab\u00e9\U0001F600")
        calls = self.text_input_calls(app, 4)
        self.assertEqual(calls, [
            method_call("TextInputClient.updateEditingState", [3, state("a", 1)]),
            method_call("TextInputClient.updateEditingState", [3, state("ab", 2)]),
            method_call("TextInputClient.updateEditingState", [3, state("ab\u00e9", 3)]),
            # Outside the Basic Multilingual Plane: two UTF-16 units.
            method_call("TextInputClient.updateEditingState", [3, state("ab\u00e9\U0001F600", 5)]),
        ], app.report())
        self.assertClosedCleanly(app)

    def test_typing_replaces_the_selection_set_by_the_framework(self):
        app = self.start({"textCapitalization": "TextCapitalization.characters"}, text="h\u00e9llo", selection=(3, 1))
        app.type("\u00e9")
        calls = self.text_input_calls(app, 1)
        self.assertEqual(calls, [method_call("TextInputClient.updateEditingState", [3, state("h\u00c9lo", 2)])])
        self.assertClosedCleanly(app)

    def test_typing_with_the_caret_inside_a_surrogate_pair_keeps_the_character(self):
        # Index 1 lies between the two UTF-16 halves of the emoji.
        app = self.start({}, text="\U0001F600", selection=(1, 1))
        app.type("x")
        calls = self.text_input_calls(app, 1)
        self.assertEqual(calls, [method_call("TextInputClient.updateEditingState", [3, state("x\U0001F600", 1)])],
                         app.report())
        self.assertClosedCleanly(app)

    def test_a_state_with_a_lone_surrogate_escape_is_applied_with_a_replacement_character(self):
        # The framework's encoder writes a string cut inside an emoji with one half of its pair.
        raw = ('{"method":"TextInput.setEditingState",'
               '"args":{"text":"ab\\ud83d","selectionBase":3,"selectionExtent":3}}')
        app = self.start({}, raw_state=raw)
        app.type("c")
        calls = self.text_input_calls(app, 1)
        self.assertEqual(calls, [method_call("TextInputClient.updateEditingState", [3, state("ab\ufffdc", 4)])],
                         app.report())
        self.assertClosedCleanly(app)

    def test_enter_in_a_multiline_field_breaks_the_line_then_performs_the_action(self):
        app = self.start({"inputType": {"name": "TextInputType.multiline"}, "inputAction": "TextInputAction.newline"},
                         text="ab", selection=(2, 2))
        app.key("Return")
        app.key("ctrl+Return")
        calls = self.text_input_calls(app, 3)
        self.assertEqual(calls, [
            method_call("TextInputClient.updateEditingState", [3, state("ab\n", 3)]),
            method_call("TextInputClient.performAction", [3, "TextInputAction.newline"]),
            # Ctrl+Enter only finishes the field.
            method_call("TextInputClient.performAction", [3, "TextInputAction.done"]),
        ], app.report())

        # The plugin acts first; the framework still gets the Enter key itself.
        messages = app.trace("FlutterEngineSendPlatformMessage")
        first_action = next(i for i, m in enumerate(messages) if "performAction" in m.get("text", ""))
        enter_down = next(i for i, m in enumerate(messages) if m["channel"] == "flutter/keyevent"
                          and json.loads(m["text"])["keyCode"] == KEY_ENTER)
        self.assertLess(first_action, enter_down)
        self.assertClosedCleanly(app)

    def test_after_clear_client_typing_sends_nothing(self):
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient", [3, {}])}},
            {"send": {"channel": "flutter/textinput", "id": "clear",
                      "json": method_call("TextInput.clearClient", None)}},
            {"wait": {"call": "response", "id": "clear"}},
        ]})
        app.wait_trace("response", id="clear", timeout=20)
        app.window(timeout=20)
        app.focus()
        app.type("a")
        app.key("Return")
        harness.wait_for(lambda: len(sent(app, "flutter/keyevent")) >= 4, timeout=10,
                         what=lambda: f"the key events\n{app.report()}")
        time.sleep(0.3)
        self.assertEqual(sent(app, "flutter/textinput"), [], app.report())
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
