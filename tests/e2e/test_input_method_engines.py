"""Typing Korean through the two input-method frameworks a Linux desktop runs:
ibus-daemon with ibus-hangul, and Fcitx5 with fcitx5-hangul behind its IBus
frontend. g k s composes 한; space commits it and then reaches the app as a
normal key (ibus-hangul hands it back after taking it, Fcitx5 leaves it after
answering, its commit coming after the answer). Both again as a sandboxed app
reaches them, through the portal on the session bus: ibus's own portal
program, and the portal name Fcitx5 serves itself. Japanese through ibus-anthy
and Vietnamese through ibus-m17n's telex."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_input_method import method_call  # noqa: E402
from test_settings import SessionBus  # noqa: E402

HAN = "\ud55c"
PORTAL = "org.freedesktop.portal.IBus"
IBUS_PORTAL = "/usr/libexec/ibus-portal"
GLFW_KEY_SPACE = 32
GLFW_KEY_LEFT_SHIFT = 340

# Fcitx5's input method group: the keyboard, then hangul as the one in use.
FCITX5_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=hangul

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=hangul
Layout=

[GroupOrder]
0=Default
"""


class PrivateSession:
    """A private HOME and session bus for an input method and the app: the
    method's settings, caches and address file stay in them."""

    def __init__(self, display):
        self.home = tempfile.mkdtemp(prefix="tarnwick-ime-home-")
        self.bus = SessionBus()
        self.env = display.env({
            "HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8", "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            # Some engines are python programs: the system's python3, which has gi.
            "PATH": "/usr/bin:/bin",
        })
        self.log = open(os.path.join(self.home, "method.log"), "wb")
        self.processes = []
        self.cleanups = []

    def spawn(self, args):
        self.processes.append(harness._spawn(args, env=self.env, stdout=self.log, stderr=self.log))

    def app_env(self, sandboxed=False):
        if not sandboxed:
            return {"HOME": self.home, "XDG_CONFIG_HOME": self.env["XDG_CONFIG_HOME"], "XMODIFIERS": "@im=ibus",
                    "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        # As in a sandbox: the method's address file is out of reach, the portal is not.
        sandbox = tempfile.mkdtemp(prefix="tarnwick-sandbox-home-")
        self.cleanups.append(lambda: shutil.rmtree(sandbox, ignore_errors=True))
        return {"HOME": sandbox, "XDG_CONFIG_HOME": os.path.join(sandbox, ".config"), "XMODIFIERS": "@im=ibus",
                "DBUS_SESSION_BUS_ADDRESS": self.bus.address, "IBUS_USE_PORTAL": "1"}

    def name_owned(self, name):
        done = subprocess.run(["dbus-send", "--bus=" + self.bus.address, "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                              capture_output=True, text=True, timeout=10)
        return "boolean true" in done.stdout

    def address_file_written(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "ibus", "bus")
        return os.path.isdir(folder) and any(name.endswith("-unix-" + self.env["DISPLAY"].lstrip(":"))
                                             for name in os.listdir(folder))

    def wait_focused_in(self):
        """Until the method can compose for the app's focused field. ibus-daemon
        can as soon as the app has focused its context in: it runs the engine
        already (see IBus) and hands it each key in order after the focus-in."""

    def stop(self):
        for process in reversed(self.processes):
            harness._stop(process)
        for cleanup in self.cleanups:
            cleanup()
        self.log.close()
        self.bus.stop()
        shutil.rmtree(self.home, ignore_errors=True)


class IBus(PrivateSession):
    """ibus-daemon with engine as the global engine; with portal, also ibus's
    portal program, which serves sandboxed apps on the session bus."""

    def __init__(self, display, engine, portal=False):
        super().__init__(display)
        self.spawn(["ibus-daemon", "--replace", "--panel=disable"])
        harness.wait_for(lambda: engine in self._ibus("list-engine").split(), timeout=30, interval=0.1,
                         what=f"ibus-daemon listing {engine}")
        self._ibus("engine", engine)
        harness.wait_for(lambda: self._ibus("engine").strip() == engine, timeout=10, interval=0.1,
                         what=f"{engine} as the global engine")
        if portal:
            # It finds the daemon as any client does, by the address file.
            self.spawn([IBUS_PORTAL])
            harness.wait_for(lambda: self.name_owned(PORTAL), timeout=10, interval=0.1, what="ibus-portal's name")

    def _ibus(self, *args):
        done = subprocess.run(["ibus", *args], env=self.env, timeout=30, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else ""


class Fcitx5(PrivateSession):
    """Fcitx5 with hangul in use, serving the IBus protocol on the session bus.

    What it takes here: the profile above and ActiveByDefault (otherwise each new
    input context starts on the plain keyboard), and only the addons the route
    needs: dbus (the session bus), ibusfrontend (org.freedesktop.IBus on that bus,
    and the IBus address files it writes itself: <config>/ibus/bus/<machine>-unix-<N>
    for DISPLAY=:N, plus a -unix-wayland-0 one, holding the session bus's address
    with a fcitx_random_string key appended, and its own pid), hangul and keyboard.
    The X and Wayland addons stay off, so no panel or XIM server competes with the app."""

    def __init__(self, display, portal=False):
        super().__init__(display)
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "fcitx5")
        os.makedirs(config)
        with open(os.path.join(config, "profile"), "w") as file:
            file.write(FCITX5_PROFILE)
        with open(os.path.join(config, "config"), "w") as file:
            file.write("[Behavior]\nActiveByDefault=True\n")
        self.spawn(["fcitx5", "--disable=all", "--enable=dbus,ibusfrontend,hangul,keyboard"])
        harness.wait_for(self.address_file_written, timeout=30, interval=0.1,
                         what=lambda: f"Fcitx5's IBus address file\n{self._log()}")
        if portal:
            harness.wait_for(lambda: self.name_owned(PORTAL), timeout=10, interval=0.1,
                             what=lambda: f"Fcitx5's portal name\n{self._log()}")

    def wait_focused_in(self):
        """Fcitx5 switches hangul on for an input context when it is focused in,
        loading the engine first: tens of ms, over a second while Fcitx5 is still
        starting, which is after it has written its address file. Keys typed
        meanwhile would outlast the app's wait for their verdict and go on as
        letters. Its own controller lists the contexts, each with its focus, once
        it has dealt with everything the app sent before."""
        harness.wait_for(lambda: "focus:1" in self._debug_info(), timeout=20, interval=0.05,
                         what=lambda: f"Fcitx5 focused on the app's input context\n{self._debug_info()}\n{self._log()}")

    def _debug_info(self):
        done = subprocess.run(["dbus-send", "--bus=" + self.bus.address, "--print-reply", "--dest=org.fcitx.Fcitx5",
                               "/controller", "org.fcitx.Fcitx.Controller1.DebugInfo"],
                              capture_output=True, text=True, timeout=10)
        return done.stdout

    def _log(self):
        with open(os.path.join(self.home, "method.log"), errors="replace") as file:
            return file.read()


def sent(app, channel):
    return [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage", channel=channel)]


def states(app):
    return [call["args"][1] for call in sent(app, "flutter/textinput")
            if call["method"] == "TextInputClient.updateEditingState"]


IBUS_HANGUL = unittest.skipUnless(shutil.which("ibus-daemon") and os.path.exists("/usr/libexec/ibus-engine-hangul"),
                                  "ibus and ibus-hangul")
FCITX5_HANGUL = unittest.skipUnless(shutil.which("fcitx5") and os.path.exists("/usr/lib/x86_64-linux-gnu/fcitx5/hangul.so"),
                                    "fcitx5 and fcitx5-hangul")


class Composing(harness.TestCase):
    """An app with an empty text field attached and focused, typing through method."""

    def start(self, method, sandboxed=False):
        self.addCleanup(method.stop)
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient",
                                          [3, {"inputType": {"name": "TextInputType.text"},
                                               "inputAction": "TextInputAction.done"}])}},
            {"send": {"channel": "flutter/textinput", "id": "state",
                      "json": method_call("TextInput.setEditingState",
                                          {"text": "", "selectionBase": 0, "selectionExtent": 0})}},
            {"wait": {"call": "response", "id": "state"}},
        ]}, env=method.app_env(sandboxed))
        app.wait_trace("response", id="state", timeout=20)
        app.window(timeout=20)
        app.focus()
        method.wait_focused_in()
        return app

    def wait_state(self, app, predicate, what):
        harness.wait_for(lambda: any(predicate(s) for s in states(app)), timeout=10,
                         what=lambda: f"{what}\n{states(app)}\n{app.report()}")

    def assert_commit_precedes_the_space(self, app, committed):
        # In the trace's order: the commit's state, then the space on both key channels.
        order = [line for line in app.trace()
                 if line["call"] == "FlutterEngineSendKeyEvent" and line["logical"] == 0x20
                 or line["call"] == "FlutterEngineSendPlatformMessage" and line["channel"] == "flutter/textinput"
                 and json.loads(line["text"]).get("args", [0, 0])[1:]
                 == [committed]]
        self.assertEqual([line["call"] for line in order][:2],
                         ["FlutterEngineSendPlatformMessage", "FlutterEngineSendKeyEvent"], order)


class ComposingHangul(Composing):
    def compose_and_commit_with_space(self, app):
        app.key("g", "k", "s")
        self.wait_state(app, lambda s: s["text"] == HAN and s.get("composingExtent") == 1, "한 composing")
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == HAN + " ", "the space typed after the commit")
        harness.wait_for(lambda: sum(1 for e in sent(app, "flutter/keyevent") if e["keyCode"] == GLFW_KEY_SPACE) == 2,
                         timeout=10, what=lambda: f"the space's down and up\n{app.report()}")

    def assert_space_follows_the_commit(self, app, keys_before=()):
        committed = {"text": HAN, "selectionBase": 1, "selectionExtent": 1, "selectionAffinity": ""}
        # The pre-edit grows ㅎ, 하, 한 in place (steps typed faster than the
        # method answers go out as one); then the commit, then the space.
        composing, after = states(app)[:-2], states(app)[-2:]
        self.assertEqual(after, [committed, {**committed, "text": HAN + " ", "selectionBase": 2,
                                             "selectionExtent": 2}], states(app))
        self.assertTrue(composing and all(s["text"] in ("\u314e", "\ud558", HAN) and s["composingExtent"] == 1
                                          for s in composing), states(app))
        self.assertEqual(composing[-1]["text"], HAN, states(app))
        events = [(e["type"], e["keyCode"]) for e in sent(app, "flutter/keyevent")]
        self.assertEqual(events, [*keys_before, ("keydown", GLFW_KEY_SPACE), ("keyup", GLFW_KEY_SPACE)], events)
        data = app.trace("FlutterEngineSendKeyEvent")
        self.assertEqual([d["logical"] for d in data][-2:], [0x20, 0x20], data)
        self.assertEqual(data[-2]["character"], " ", data)
        self.assertEqual(len(data), len(events), data)
        self.assert_commit_precedes_the_space(app, committed)

    def type_han_then_space(self, method, sandboxed=False):
        app = self.start(method, sandboxed)
        keys_before = []
        if isinstance(method, IBus):
            # ibus-hangul starts in latin mode; Shift+space switches it to hangul.
            # Shift itself is the framework's, the space that switches is not.
            app.key("shift+space")
            keys_before = [("keydown", GLFW_KEY_LEFT_SHIFT), ("keyup", GLFW_KEY_LEFT_SHIFT)]
        self.compose_and_commit_with_space(app)
        self.assert_space_follows_the_commit(app, keys_before)
        self.assertClosedCleanly(app)

    @IBUS_HANGUL
    def test_ibus_hangul_composes_and_hands_the_space_back_after_the_commit(self):
        self.type_han_then_space(IBus(self.display, "hangul"))

    @FCITX5_HANGUL
    def test_fcitx5_hangul_through_its_ibus_frontend_commits_before_the_space(self):
        self.type_han_then_space(Fcitx5(self.display))

    @IBUS_HANGUL
    @unittest.skipUnless(os.path.exists(IBUS_PORTAL), "ibus-portal")
    def test_a_sandboxed_app_reaches_ibus_through_its_portal(self):
        self.type_han_then_space(IBus(self.display, "hangul", portal=True), sandboxed=True)

    @FCITX5_HANGUL
    def test_a_sandboxed_app_reaches_fcitx5_through_the_portal_name_it_serves(self):
        self.type_han_then_space(Fcitx5(self.display, portal=True), sandboxed=True)

    def keep_han_at_focus_loss(self, method):
        # Both commit the pre-edit when focused out (Fcitx5 does so after it has
        # answered): the field, which keeps it already, must not get it twice.
        app = self.start(method)
        if isinstance(method, IBus):
            app.key("shift+space")
        app.key("g", "k", "s")
        self.wait_state(app, lambda s: s["text"] == HAN and s.get("composingExtent") == 1, "한 composing")
        root = re.search(r"Window id: (0x[0-9a-f]+)", self.display.run(["xwininfo", "-root"])).group(1)
        self.display.xdotool("windowfocus", root)
        self.wait_state(app, lambda s: "composingBase" not in s, "한 kept as typed text")
        time.sleep(0.5)
        kept = [s for s in states(app) if "composingBase" not in s]
        self.assertEqual(kept, [{"text": HAN, "selectionBase": 1, "selectionExtent": 1, "selectionAffinity": ""}],
                         states(app))
        self.assertClosedCleanly(app)

    @IBUS_HANGUL
    def test_ibus_hangul_focused_out_leaves_the_syllable_once(self):
        self.keep_han_at_focus_loss(IBus(self.display, "hangul"))

    @FCITX5_HANGUL
    def test_fcitx5_focused_out_leaves_the_syllable_once(self):
        self.keep_han_at_focus_loss(Fcitx5(self.display))


NIHONGO = "\u306b\u307b\u3093\u3054"
NIHONGO_CONVERTED = "\u65e5\u672c\u8a9e"
GLFW_KEY_LEFT_CONTROL = 341


@unittest.skipUnless(shutil.which("ibus-daemon") and os.path.exists("/usr/libexec/ibus-engine-anthy"),
                     "ibus and ibus-anthy")
class ComposingJapanese(Composing):
    """ibus-anthy: kana as typed, space converts, Enter commits and Escape
    discards; it takes all three, so none reaches the framework. Its pre-edit
    comes after its answer for the key, from an idle callback."""

    def start_anthy(self):
        app = self.start(IBus(self.display, "anthy"))
        # Anthy starts in latin mode; Ctrl+J switches it to hiragana (Control itself is the framework's).
        app.key("ctrl+j")
        app.type("nihongo")
        self.wait_state(app, lambda s: s["text"] == NIHONGO and s.get("composingExtent") == 4, "にほんご composing")
        return app

    def assert_only_control_reached_the_keys(self, app):
        events = [(e["type"], e["keyCode"]) for e in sent(app, "flutter/keyevent")]
        self.assertEqual(events, [("keydown", GLFW_KEY_LEFT_CONTROL), ("keyup", GLFW_KEY_LEFT_CONTROL)], events)
        self.assertEqual(len(app.trace("FlutterEngineSendKeyEvent")), 2, app.report())
        calls = [c["method"] for c in sent(app, "flutter/textinput")]
        self.assertNotIn("TextInputClient.performAction", calls)

    def test_space_converts_and_enter_commits_without_the_fields_action(self):
        app = self.start_anthy()
        app.key("space")
        # The conversion stays composing, the caret where anthy puts it: at its start.
        self.wait_state(app, lambda s: s == {"text": NIHONGO_CONVERTED, "selectionBase": 0, "selectionExtent": 0,
                                             "selectionAffinity": "", "composingBase": 0, "composingExtent": 3},
                        "日本語 composing")
        app.key("Return")
        self.wait_state(app, lambda s: s == {"text": NIHONGO_CONVERTED, "selectionBase": 3, "selectionExtent": 3,
                                             "selectionAffinity": ""}, "日本語 committed")
        time.sleep(0.3)
        self.assertEqual(states(app)[-1]["text"], NIHONGO_CONVERTED, states(app))
        self.assert_only_control_reached_the_keys(app)
        self.assertClosedCleanly(app)

    def test_escape_discards_the_composition(self):
        app = self.start_anthy()
        app.key("Escape")
        self.wait_state(app, lambda s: s == {"text": "", "selectionBase": 0, "selectionExtent": 0,
                                             "selectionAffinity": ""}, "the composition gone")
        time.sleep(0.3)
        self.assertEqual(states(app)[-1]["text"], "", states(app))
        self.assert_only_control_reached_the_keys(app)
        self.assertClosedCleanly(app)


VIET = "vi\u1ec7t"


@unittest.skipUnless(shutil.which("ibus-daemon") and os.path.exists("/usr/libexec/ibus-engine-m17n"),
                     "ibus and ibus-m17n")
class ComposingVietnamese(Composing):
    """ibus-m17n's telex: letters typed twice or followed by a tone letter
    change the vowel in the pre-edit (ee makes ê, j adds the dot below); space
    commits the word and is left to the framework as a normal key."""

    def test_telex_composes_a_word_and_space_commits_it_before_reaching_the_framework(self):
        app = self.start(IBus(self.display, "m17n:vi:telex"))
        app.type("vieetj")
        self.wait_state(app, lambda s: s["text"] == VIET and s.get("composingExtent") == 4, "việt composing")
        # With the text around the caret to read, m17n commits the leading
        # consonant at once and composes from the vowel on.
        composing = [s for s in states(app) if "composingBase" in s]
        self.assertTrue(composing and all(s["composingBase"] == 1 and s["composingExtent"] == len(s["text"])
                                          for s in composing), states(app))
        self.assertIn("vi\u00ea", [s["text"] for s in composing])
        app.key("space")
        self.wait_state(app, lambda s: s["text"] == VIET + " ", "the space typed after the commit")
        committed = {"text": VIET, "selectionBase": 4, "selectionExtent": 4, "selectionAffinity": ""}
        self.assertEqual(states(app)[-2:], [committed, {**committed, "text": VIET + " ", "selectionBase": 5,
                                                         "selectionExtent": 5}], states(app))
        harness.wait_for(lambda: len(sent(app, "flutter/keyevent")) == 2, timeout=10,
                         what=lambda: f"the space's down and up\n{app.report()}")
        events = [(e["type"], e["keyCode"]) for e in sent(app, "flutter/keyevent")]
        self.assertEqual(events, [("keydown", GLFW_KEY_SPACE), ("keyup", GLFW_KEY_SPACE)], events)
        self.assert_commit_precedes_the_space(app, committed)
        self.assertClosedCleanly(app)


class SandboxWithoutPortal(harness.TestCase):
    def test_nothing_is_started_and_typing_goes_on_as_without_an_input_method(self):
        session = PrivateSession(self.display)
        self.addCleanup(session.stop)
        # The portal's name is one the bus would start, by a command that only leaves a mark.
        marker = os.path.join(session.home, "portal-started")
        with open(os.path.join(session.bus.dir, "services", PORTAL + ".service"), "w") as file:
            file.write(f"[D-BUS Service]\nName={PORTAL}\nExec=/usr/bin/touch {marker}\n")
        subprocess.run(["dbus-send", "--bus=" + session.bus.address, "--type=method_call",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"],
                       check=True, timeout=10)
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient", [3, {}])}},
            {"wait": {"call": "response", "id": "client"}},
        ]}, env=session.app_env(sandboxed=True))
        app.wait_trace("response", id="client", timeout=20)
        app.window(timeout=20)
        app.focus()
        app.type("ab")
        harness.wait_for(lambda: len(sent(app, "flutter/keyevent")) >= 4, timeout=10, what=lambda: app.report())
        self.assertEqual([c["args"][1]["text"] for c in sent(app, "flutter/textinput")], ["a", "ab"], app.report())
        self.assertFalse(os.path.exists(marker), "the portal was started")
        self.assertNotIn("input method", app.stdout, app.report())
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
