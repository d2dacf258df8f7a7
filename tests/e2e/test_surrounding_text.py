"""The text around the caret, given to an input method that reads it: ibus-hangul
converts the syllable before the caret to hanja on F9 (it finds that syllable
only in the text it was given), and replaces it by deleting it around the caret
and committing the hanja. So the conversion shows both that the method got the
field's text, kept current, with the caret in the right place, and that its
deletion edits the field."""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_input_method import method_call  # noqa: E402
from test_input_method_engines import IBus, sent, states  # noqa: E402

HAN = "\ud55c"
# The first of ibus-hangul's hanja candidates for 한.
HAN_HANJA = "\u97d3"
SMILE = "\U0001F600"


@unittest.skipUnless(shutil.which("ibus-daemon") and os.path.exists("/usr/libexec/ibus-engine-hangul"),
                     "ibus and ibus-hangul")
class HanjaFromTheSurroundingText(harness.TestCase):
    def start(self, state):
        method = IBus(self.display, "hangul")
        self.addCleanup(method.stop)
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient",
                                          [3, {"inputType": {"name": "TextInputType.text"}}])}},
            {"send": {"channel": "flutter/textinput", "id": "state",
                      "json": method_call("TextInput.setEditingState", state)}},
            {"wait": {"call": "response", "id": "state"}},
        ]}, env=method.app_env())
        app.wait_trace("response", id="state", timeout=20)
        app.window(timeout=20)
        app.focus()
        # ibus-hangul starts in latin mode; Shift+space switches it to hangul.
        app.key("shift+space")
        return app

    def wait_state(self, app, predicate, what):
        harness.wait_for(lambda: any(predicate(s) for s in states(app)), timeout=10,
                         what=lambda: f"{what}\n{states(app)}\n{app.report()}")

    def convert(self, app):
        # ibus-hangul asks for the text only at its first look-up, which reads the
        # text the shell has told it since focus-in.
        app.key("F9")
        app.key("1")

    def assert_keys_taken(self, app, *allowed):
        codes = {e["keyCode"] for e in sent(app, "flutter/keyevent")}
        self.assertTrue(codes <= set(allowed), sent(app, "flutter/keyevent"))

    def test_the_syllable_before_the_caret_in_the_frameworks_state_becomes_hanja(self):
        # A character of two UTF-16 units before it, and text after the caret:
        # the method counts characters, the field UTF-16 units.
        app = self.start({"text": SMILE + HAN + "y", "selectionBase": 3, "selectionExtent": 3})
        self.convert(app)
        want = {"text": SMILE + HAN_HANJA + "y", "selectionBase": 3, "selectionExtent": 3, "selectionAffinity": ""}
        self.wait_state(app, lambda s: s == want, "한 replaced by its hanja")
        time.sleep(0.3)
        self.assertEqual(states(app), [want], "the deletion and the commit go out as one state")
        self.assert_keys_taken(app, 340)
        self.assertClosedCleanly(app)

    def test_a_committed_syllable_is_in_the_text_the_method_reads_next(self):
        app = self.start({"text": "", "selectionBase": 0, "selectionExtent": 0})
        # Escape commits the syllable and is handed back: nothing after it.
        app.key("g", "k", "s")
        self.wait_state(app, lambda s: s.get("composingExtent") == 1 and s["text"] == HAN, "한 composing")
        app.key("Escape")
        self.wait_state(app, lambda s: s["text"] == HAN and "composingBase" not in s, "한 committed")
        # Escape also switched it to latin mode.
        app.key("shift+space")
        self.convert(app)
        self.wait_state(app, lambda s: s["text"] == HAN_HANJA, "한 replaced by its hanja")
        self.assertEqual(states(app)[-1], {"text": HAN_HANJA, "selectionBase": 1, "selectionExtent": 1,
                                           "selectionAffinity": ""}, states(app))
        self.assert_keys_taken(app, 340, 256)
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
