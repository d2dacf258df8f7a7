"""Typing through a real input method: ibus-daemon with an ibus-table engine
whose four-line table makes "n" compose 你好. The pre-edit is the field's
composing range, the commit replaces it, and the keys the method takes reach
neither key channel nor the text plugin's own key handling."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_settings import SessionBus  # noqa: E402

TABLE = """SCIM_Generic_Table_Phrase_Library_TEXT
VERSION_1_0
UUID = 7d3c6a9e-0d8e-4a3b-9a1e-2f6f2b7c1a01
SERIAL_NUMBER = 20260101
ICON = ibus-table.svg
NAME = probe
NAME.zh_CN = probe
DESCRIPTION = probe
LANGUAGES = zh_CN
AUTHOR = tarnwick
STATUS_PROMPT = P
VALID_INPUT_CHARS = abcdefghijklmnopqrstuvwxyz
LAYOUT = us
MAX_KEY_LENGTH = 4
AUTO_COMMIT = FALSE
DYNAMIC_ADJUST = FALSE
BEGIN_DEFINITION
END_DEFINITION
BEGIN_TABLE
ni\t你\t1000
ni\t尼\t500
hao\t好\t1000
nh\t你好\t1000
END_TABLE
"""

NIHAO = "\u4f60\u597d"


def method_call(method, args):
    return {"method": method, "args": args}


class InputMethod:
    """ibus-daemon on a private session bus, with table:probe as its engine, its
    files under home (the app's HOME), writing the address file for display."""

    def __init__(self, display, home, panel=False):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-ibus-")
        source = os.path.join(self.dir, "probe.txt")
        with open(source, "w") as file:
            file.write(TABLE)
        database = os.path.join(self.dir, "probe.db")
        subprocess.run(["ibus-table-createdb", "-n", database, "-s", source], check=True, timeout=60,
                       capture_output=True)
        # ibus-table lists its engines from one folder and opens them from another.
        for folder in (".local/share/ibus-table/byo-tables", ".ibus/byo-tables"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
            shutil.copy(database, os.path.join(home, folder))
        self.bus = SessionBus()
        self.env = display.env({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8", "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            # The engines are python programs: the system's python3, which has gi.
            "PATH": "/usr/bin:/bin",
        })
        self.log = open(os.path.join(self.dir, "daemon.log"), "wb")
        self.daemon = harness._spawn(["ibus-daemon", "--replace"] + ([] if panel else ["--panel=disable"]), env=self.env,
                                     stdout=self.log, stderr=self.log)
        harness.wait_for(self._engine_listed, timeout=30, interval=0.1, what="ibus-daemon listing table:probe")
        subprocess.run(["ibus", "engine", "table:probe"], env=self.env, timeout=30, capture_output=True)
        harness.wait_for(lambda: self._ibus("engine").strip() == "table:probe", timeout=10, interval=0.1,
                         what="table:probe as the global engine")

    def _ibus(self, *args):
        done = subprocess.run(["ibus", *args], env=self.env, timeout=30, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else ""

    def _engine_listed(self):
        return "table:probe" in self._ibus("list-engine")

    def stop(self):
        self.daemon.send_signal(signal.SIGCONT)
        harness._stop(self.daemon)
        self.log.close()
        self.bus.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class NoInputMethod(harness.TestCase):
    def test_an_address_file_of_a_daemon_that_has_gone_is_no_input_method(self):
        home = tempfile.mkdtemp(prefix="tarnwick-ime-home-")
        self.addCleanup(shutil.rmtree, home, True)
        gone = subprocess.Popen(["true"])
        gone.wait()
        with open("/etc/machine-id") as file:
            machine = file.read().strip()
        folder = os.path.join(home, ".config", "ibus", "bus")
        os.makedirs(folder)
        # A bus that would answer nothing: were it used, every key would wait its 100 ms.
        with open(os.path.join(folder, f"{machine}-unix-{self.display.name.lstrip(':')}"), "w") as file:
            file.write(f"IBUS_ADDRESS=unix:path={home}/no-bus\nIBUS_DAEMON_PID={gone.pid}\n")
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient", [3, {}])}},
            {"wait": {"call": "response", "id": "client"}},
        ]}, env={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
        app.wait_trace("response", id="client", timeout=20)
        app.window(timeout=20)
        app.focus()
        app.type("ab")
        harness.wait_for(lambda: len(InputMethodTyping.sent(app, "flutter/keyevent")) >= 4, timeout=10,
                         what=lambda: app.report())
        texts = [c["args"][1]["text"] for c in InputMethodTyping.sent(app, "flutter/textinput")]
        self.assertEqual(texts, ["a", "ab"], app.report())
        with open(app.stdout_path) as out:
            self.assertNotIn("input method", out.read())
        self.assertClosedCleanly(app)


@unittest.skipUnless(shutil.which("ibus-daemon") and shutil.which("ibus-table-createdb"), "ibus and ibus-table")
class InputMethodTyping(harness.TestCase):
    def start(self, panel=False, steps=(), config=None):
        home = tempfile.mkdtemp(prefix="tarnwick-ime-home-")
        self.addCleanup(shutil.rmtree, home, True)
        method = InputMethod(self.display, home, panel)
        self.addCleanup(method.stop)
        self.method = method
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient",
                                          [3, {"inputType": {"name": "TextInputType.text"},
                                               "inputAction": "TextInputAction.done", **(config or {})}])}},
            {"send": {"channel": "flutter/textinput", "id": "state",
                      "json": method_call("TextInput.setEditingState",
                                          {"text": "", "selectionBase": 0, "selectionExtent": 0})}},
            *steps,
            {"wait": {"call": "response", "id": "state"}},
        ]}, env={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XMODIFIERS": "@im=ibus"})
        app.wait_trace("response", id="state", timeout=20)
        app.window(timeout=20)
        app.focus()
        return app

    @staticmethod
    def sent(app, channel):
        return [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage", channel=channel)]

    def states(self, app, client=3):
        return [call["args"][1] for call in self.sent(app, "flutter/textinput")
                if call["method"] == "TextInputClient.updateEditingState" and call["args"][0] == client]

    def wait_state(self, app, predicate, what, client=3):
        harness.wait_for(lambda: any(predicate(s) for s in self.states(app, client)), timeout=10,
                         what=lambda: f"{what}\n{self.states(app, client)}\n{app.report()}")

    # The script waits for the pre-edit to reach the framework, then does what a
    # framework does while the user composes.
    WHILE_COMPOSING = {"wait": {"call": "FlutterEngineSendPlatformMessage", "channel": "flutter/textinput",
                                "contains": '"composingExtent":2', "timeout_ms": 20000}}

    def test_a_word_composed_then_committed_with_the_keys_kept_from_the_framework(self):
        app = self.start()
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingExtent") == 2, "the pre-edit as the composing range")
        app.key("h")
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == NIHAO and "composingBase" not in s, "the commit")
        time.sleep(0.3)
        states = self.states(app)
        self.assertEqual(states[0], {"text": NIHAO, "selectionBase": 2, "selectionExtent": 2,
                                     "selectionAffinity": "", "composingBase": 0, "composingExtent": 2}, states)
        self.assertEqual(states[-1], {"text": NIHAO, "selectionBase": 2, "selectionExtent": 2,
                                      "selectionAffinity": ""}, states)
        # Every state in between composes the same word: nothing was typed beside the method.
        self.assertTrue(all(s["text"] == NIHAO for s in states), states)
        self.assertEqual(self.sent(app, "flutter/keyevent"), [], app.report())
        self.assertEqual(app.trace("FlutterEngineSendKeyEvent"), [], app.report())
        self.assertClosedCleanly(app)

    def test_enter_while_composing_commits_without_the_fields_action(self):
        app = self.start()
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingExtent") == 2, "the pre-edit")
        app.key("Return")
        # ibus-table commits the keys typed, as they are, on Enter.
        self.wait_state(app, lambda s: s["text"] == "n" and "composingBase" not in s, "the raw commit")
        # A key the method leaves still reaches the framework, after the verdict.
        app.key("Return")
        harness.wait_for(lambda: any(c["method"] == "TextInputClient.performAction"
                                     for c in self.sent(app, "flutter/textinput")), timeout=10,
                         what=lambda: f"the second Enter's action\n{app.report()}")
        calls = [c["method"] for c in self.sent(app, "flutter/textinput")]
        self.assertEqual(calls.count("TextInputClient.performAction"), 1, calls)
        events = [(e["type"], e["keyCode"]) for e in self.sent(app, "flutter/keyevent")]
        self.assertEqual(events, [("keydown", 257), ("keyup", 257)], events)
        self.assertClosedCleanly(app)

    def test_escape_discards_the_composition(self):
        app = self.start()
        app.key("n", "h")
        self.wait_state(app, lambda s: s["text"] == NIHAO and s.get("composingExtent") == 2, "你好 composing")
        app.key("Escape")
        self.wait_state(app, lambda s: s == {"text": "", "selectionBase": 0, "selectionExtent": 0,
                                             "selectionAffinity": ""}, "the field empty again")
        time.sleep(0.3)
        self.assertEqual(self.states(app)[-1]["text"], "", self.states(app))
        self.assertEqual(self.sent(app, "flutter/keyevent"), [], app.report())
        self.assertClosedCleanly(app)

    def test_keys_go_on_as_not_taken_when_the_method_stops_answering(self):
        app = self.start()
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingExtent") == 2, "the pre-edit")
        self.method.daemon.send_signal(signal.SIGSTOP)
        started = time.monotonic()
        app.type("ab")
        harness.wait_for(lambda: len(self.sent(app, "flutter/keyevent")) >= 4, timeout=10,
                         what=lambda: f"the keys after their time-out\n{app.report()}")
        # Each waited its 100 ms in turn, no more: the window never stopped.
        self.assertLess(time.monotonic() - started, 5)
        events = [(e["type"], e["character"]) for e in self.sent(app, "flutter/keyevent")]
        self.assertEqual(events, [("keydown", "a"), ("keyup", "a"), ("keydown", "b"), ("keyup", "b")], events)
        with open(app.stdout_path) as out:
            said = [line for line in out.read().splitlines() if "did not answer" in line]
        self.assertEqual(len(said), 1, app.report())
        self.method.daemon.send_signal(signal.SIGCONT)
        self.assertClosedCleanly(app)

    def test_the_candidate_window_opens_under_the_composing_text(self):
        # The field sits at (100, 50) in the view, scaled by 2; the composing text at (10, 5), 20 x 8 in it.
        transform = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1]
        app = self.start(panel=True, steps=[
            {"send": {"channel": "flutter/textinput", "id": "transform",
                      "json": method_call("TextInput.setEditableSizeAndTransform",
                                          {"width": 200, "height": 40, "transform": transform})}},
            {"send": {"channel": "flutter/textinput", "id": "rect",
                      "json": method_call("TextInput.setMarkedTextRect",
                                          {"x": 10, "y": 5, "width": 20, "height": 8})}},
        ])
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingExtent") == 2, "the pre-edit")
        x, y = app.geometry()[:2]
        # ibus's panel puts the candidates' top-left at the rect's bottom-left.
        expected = f"+{x + 100 + 2 * 10}+{y + 50 + 2 * 5 + 2 * 8}"

        def candidates_shown():
            tree = self.display.run(["xwininfo", "-root", "-tree"])
            return any(line.rstrip().endswith(expected) for line in tree.splitlines())
        harness.wait_for(candidates_shown, timeout=10,
                         what=lambda: f"a window at {expected}\n{self.display.run(['xwininfo', '-root', '-tree'])}")
        self.assertClosedCleanly(app)


    def test_a_click_while_composing_resets_the_method_and_its_commit_of_the_old_word_is_dropped(self):
        # The framework ends the composing at a click: the word stays as typed text, the caret after it.
        app = self.start(steps=[
            self.WHILE_COMPOSING,
            {"send": {"channel": "flutter/textinput", "id": "click",
                      "json": method_call("TextInput.setEditingState",
                                          {"text": NIHAO, "selectionBase": 2, "selectionExtent": 2})}},
        ])
        app.key("n")
        app.wait_trace("response", id="click", timeout=10)
        # The method was reset: the next key composes from scratch, at the caret.
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingBase") == 2, "a fresh pre-edit after the word")
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == NIHAO * 2 and "composingBase" not in s, "the second commit")
        time.sleep(0.3)
        states = self.states(app)
        # ibus-daemon commits the pre-edit it resets; the field had that word already.
        texts = [s["text"] for s in states]
        self.assertEqual(texts[0], NIHAO, states)
        self.assertEqual(texts[-1], NIHAO * 2, states)
        self.assertFalse(any(s["text"] == NIHAO * 2 and "composingBase" not in s for s in states[:-1]), states)
        self.assertEqual(states[-1]["selectionBase"], 4, states)
        self.assertClosedCleanly(app)

    def test_losing_the_window_focus_keeps_the_pre_edit_as_typed_text_once(self):
        app = self.start()
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingExtent") == 2, "the pre-edit")
        root = re.search(r"Window id: (0x[0-9a-f]+)", self.display.run(["xwininfo", "-root"])).group(1)
        self.display.xdotool("windowfocus", root)
        self.wait_state(app, lambda s: "composingBase" not in s, "the word kept as typed text")
        time.sleep(0.3)
        kept = self.states(app)
        self.assertEqual(kept[-1], {"text": NIHAO, "selectionBase": 2, "selectionExtent": 2,
                                    "selectionAffinity": ""}, kept)
        self.assertEqual([s for s in kept if "composingBase" not in s], [kept[-1]], kept)
        # Back in the window the method composes again, and a word like the kept one is committed.
        app.focus()
        app.key("n")
        self.wait_state(app, lambda s: s.get("composingBase") == 2, "a pre-edit after the kept word")
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == NIHAO * 2 and "composingBase" not in s, "the new word")
        self.assertEqual(self.sent(app, "flutter/keyevent"), [], app.report())
        self.assertClosedCleanly(app)

    def test_clear_client_while_composing_lets_no_text_into_the_next_field(self):
        # Focus moves to another field: the first connection closes, the next opens, empty.
        app = self.start(steps=[
            self.WHILE_COMPOSING,
            {"send": {"channel": "flutter/textinput", "id": "clear", "json": method_call("TextInput.clearClient", None)}},
            {"send": {"channel": "flutter/textinput", "id": "next",
                      "json": method_call("TextInput.setClient", [4, {"inputType": {"name": "TextInputType.text"}}])}},
            {"send": {"channel": "flutter/textinput", "id": "empty",
                      "json": method_call("TextInput.setEditingState",
                                          {"text": "", "selectionBase": 0, "selectionExtent": 0})}},
        ])
        app.key("n")
        app.wait_trace("response", id="empty", timeout=10)
        time.sleep(0.3)
        self.assertEqual(self.states(app, client=4), [], app.report())
        app.key("n")
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == NIHAO and "composingBase" not in s, "the word in the next field",
                        client=4)
        self.assertEqual(self.states(app, client=4)[0].get("composingBase"), 0, self.states(app, client=4))
        self.assertTrue(all(s["text"] == NIHAO for s in self.states(app, client=4)), self.states(app, client=4))
        self.assertClosedCleanly(app)

    def test_a_password_field_tells_the_method_which_hands_every_key_back(self):
        app = self.start(config={"obscureText": True})
        app.type("nh")
        harness.wait_for(lambda: len(self.sent(app, "flutter/keyevent")) >= 4, timeout=10,
                         what=lambda: f"the keys as keys\n{app.report()}")
        self.wait_state(app, lambda s: s["text"] == "nh", "the letters as typed")
        self.assertFalse(any("composingBase" in s for s in self.states(app)), self.states(app))
        self.assertClosedCleanly(app)

    def test_a_delta_client_gets_every_edit_as_deltas_that_chain_and_fit(self):
        app = self.start(config={"enableDeltaModel": True})
        app.key("n")
        app.key("h")
        app.key("space")
        # A key the method leaves is typed by the field itself, also as a delta.
        app.key("1")
        def texts():
            return [text for text, _ in self.applied(app)]
        harness.wait_for(lambda: texts() and texts()[-1] == NIHAO + "1", timeout=10,
                         what=lambda: f"the deltas up to the typed digit\n{self.delta_calls(app)}\n{app.report()}")
        self.assertEqual(self.states(app), [], "no whole states for a delta client")
        applied = self.applied(app)
        self.assertIn((NIHAO, (0, 2)), applied, applied)
        self.assertEqual(applied[-1], (NIHAO + "1", (-1, -1)), applied)
        self.assertClosedCleanly(app)

    def delta_calls(self, app):
        return [c["args"] for c in self.sent(app, "flutter/textinput")
                if c["method"] == "TextInputClient.updateEditingStateWithDeltas"]

    def applied(self, app):
        """Applies the deltas in order as the framework does, with its checks: each
        starts from the text the one before left, its range lies in that text, and
        the selection and composing range it leaves lie in the result. Gives the
        text and composing range after each."""
        text, out = "", []
        for client, message in self.delta_calls(app):
            self.assertEqual(client, 3)
            self.assertEqual(set(message), {"deltas"})
            for delta in message["deltas"]:
                self.assertEqual(set(delta), {"oldText", "deltaText", "deltaStart", "deltaEnd", "selectionBase",
                                              "selectionExtent", "selectionAffinity", "selectionIsDirectional",
                                              "composingBase", "composingExtent"}, delta)
                old = delta["oldText"].encode("utf-16-le")
                self.assertEqual(delta["oldText"], text, delta)
                start, end = delta["deltaStart"], delta["deltaEnd"]
                if start == -1 and end == -1:
                    new = old
                    self.assertEqual(delta["deltaText"], "", delta)
                else:
                    self.assertTrue(0 <= start <= end <= len(old) // 2, delta)
                    new = old[:2 * start] + delta["deltaText"].encode("utf-16-le") + old[2 * end:]
                units = len(new) // 2
                composing = (delta["composingBase"], delta["composingExtent"])
                for low, high in (sorted((delta["selectionBase"], delta["selectionExtent"])), composing):
                    self.assertTrue((low, high) == (-1, -1) or 0 <= low <= high <= units, delta)
                text = new.decode("utf-16-le")
                out.append((text, composing))
        return out


if __name__ == "__main__":
    harness.main()
