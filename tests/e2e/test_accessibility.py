"""Screen readers see and operate the app: a real AT-SPI client (pyatspi, as
Orca uses it) on a private session bus finds the app by its process id, reads
the tree the stand-in's semantics give, acts on it, and follows its events;
the stand-in's trace shows what reached the engine.

The session is private: its own dbus-daemon (the accessibility bus is started
from it by D-Bus activation), XDG_RUNTIME_DIR, configuration and cache
directories, and GSETTINGS_BACKEND=memory so that turning the screen reader on
is never saved anywhere."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_client.py")
# Debian's interpreter, which has python3-pyatspi; another python3 may come first on PATH.
DEBIAN_PYTHON = "/usr/bin/python3"


def have_atspi():
    probe = subprocess.run([DEBIAN_PYTHON, "-c", "import pyatspi"], capture_output=True)
    return probe.returncode == 0 and shutil.which("dbus-daemon") and os.path.exists("/usr/libexec/at-spi-bus-launcher")


class Session:
    """A private desktop session bus with the environment the accessibility stack reads."""

    def __init__(self, display):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-a11y-")
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "DISPLAY": display.name,
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "GSETTINGS_BACKEND": "memory",
        }
        os.makedirs(self.env["HOME"])
        base = {k: v for k, v in os.environ.items() if k not in harness.SCRUBBED}
        self.process = harness._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      env={**base, **self.env}, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise harness.HarnessError("dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def client(self, pid, commands, timeout=60):
        """Runs the AT-SPI client; gives its outcome per command, by the command's index."""
        base = {k: v for k, v in os.environ.items() if k not in harness.SCRUBBED}
        done = subprocess.run([DEBIAN_PYTHON, CLIENT, str(pid), json.dumps(commands)], env={**base, **self.env},
                              capture_output=True, timeout=timeout)
        lines = [json.loads(line) for line in done.stdout.decode().splitlines() if line.startswith("{")]
        if done.returncode != 0 or len(lines) != len(commands):
            raise AssertionError(f"the AT-SPI client failed ({done.returncode}):\n{done.stdout.decode()}\n"
                                 f"{done.stderr.decode()}")
        return lines

    def stop(self):
        # The accessibility bus and its registry end with the session bus they were started from.
        harness._stop(self.process)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def node(id, **fields):
    return {"id": id, **fields}


def translate(x, y):
    return [1, 0, x, 0, 1, y, 0, 0, 1]


ROOT = node(0, rect=[0, 0, 800, 600], children=[1, 2, 3, 4, 5])
BUTTON = node(1, label="OK", hint="Saves the form", actions=["tap", "focus"], rect=[0, 0, 100, 40],
              transform=translate(10, 20), flags={"is_button": True, "is_enabled": True, "is_focused": False})
CHECK = node(2, label="Subscribe", actions=["tap"], rect=[0, 0, 200, 30], transform=translate(10, 80),
             flags={"is_checked": False, "is_enabled": True})
SLIDER = node(3, label="Volume", value="50", increased_value="60", decreased_value="40",
              actions=["increase", "decrease"], rect=[0, 0, 300, 30], transform=translate(10, 130),
              flags={"is_slider": True, "is_enabled": True})
FIELD = node(4, label="Name", value="Ada", text_selection=[3, 3], actions=["tap", "setText", "setSelection", "focus"],
             rect=[0, 0, 300, 40], transform=translate(10, 180),
             flags={"is_text_field": True, "is_enabled": True, "is_focused": False})
TEXT = node(5, label="Welcome", rect=[0, 0, 300, 20], transform=translate(10, 240))


def slider(value, up, down):
    return dict(SLIDER, value=value, increased_value=up, decreased_value=down)


def answer(node_id, action, *nodes):
    return {"node": node_id, "action": action, "update": {"nodes": list(nodes)}}


def standard(value):
    """The standard message codec's bytes of a value (strings, small ints and maps of them), as hex."""
    if isinstance(value, str):
        data = value.encode()
        return "07" + f"{len(data):02x}" + data.hex()
    if isinstance(value, int):
        return "03" + value.to_bytes(4, "little", signed=True).hex()
    if isinstance(value, dict):
        return "0d" + f"{len(value):02x}" + "".join(standard(k) + standard(v) for k, v in value.items())
    raise TypeError(value)


ANNOUNCE = {"type": "announce", "data": {"viewId": 0, "message": "Saved", "textDirection": 1}}

SCRIPT = {
    "steps": [
        {"semantics": {"id": "tree", "nodes": [ROOT, BUTTON, CHECK, SLIDER, FIELD, TEXT], "timeout_ms": 30000}},
        # The framework announces once the user has done something.
        {"wait": {"call": "FlutterEngineSendSemanticsAction", "timeout_ms": 30000}},
        {"send": {"channel": "flutter/accessibility", "id": "announce", "hex": standard(ANNOUNCE)}},
    ],
    "semantics_answers": [
        # The click renames the button, adds a node and drops another.
        answer(1, "tap", dict(ROOT, children=[1, 2, 3, 4, 6]), dict(BUTTON, label="OK pressed"),
               node(6, label="Added", rect=[0, 0, 100, 20], transform=translate(10, 300))),
        answer(2, "tap", dict(CHECK, flags={"is_checked": True, "is_enabled": True})),
        answer(3, "increase", slider("60", "70", "50")),
        answer(3, "increase", slider("70", "80", "60")),
        answer(3, "decrease", slider("60", "70", "50")),
        answer(3, "decrease", slider("50", "60", "40")),
        answer(3, "decrease", slider("40", "50", "30")),
        answer(4, "setText", dict(FIELD, value="Ada Lovelace", text_selection=[12, 12])),
        answer(4, "focus", dict(FIELD, value="Ada Lovelace", text_selection=[12, 12],
                                flags={"is_text_field": True, "is_enabled": True, "is_focused": True})),
    ],
}


@unittest.skipUnless(have_atspi(), "needs python3-pyatspi, dbus-daemon and at-spi2-core")
class ScreenReader(harness.TestCase):

    def session(self):
        session = Session(self.display)
        self.addCleanup(session.stop)
        return session

    def start(self, session, script):
        env = {key: value for key, value in session.env.items() if key not in ("HOME", "DISPLAY")}
        app = self.start_app(script, env={**env, "NO_AT_BRIDGE": None})
        app.window()
        return app

    def test_reads_and_operates_the_tree(self):
        session = self.session()
        app = self.start(session, SCRIPT)
        # No assistive technology yet: the engine is not asked for semantics.
        harness.wait_for(lambda: app.trace("semantics_refused") or True, timeout=1)
        self.assertEqual(app.trace("FlutterEngineUpdateSemanticsEnabled"), [])

        out = session.client(app.pid, [
            {"do": "screen_reader", "on": True},
            {"do": "wait_name", "name": "OK", "timeout": 20},
            {"do": "dump"},
            {"do": "events"},
            {"do": "action", "name": "OK"},
            {"do": "wait_name", "name": "Added"},
            {"do": "action", "name": "Subscribe"},
            {"do": "set_value", "name": "Volume", "value": 70},
            {"do": "wait_value", "name": "Volume", "value": 70},
            {"do": "set_value", "name": "Volume", "value": 45},
            {"do": "wait_value", "name": "Volume", "value": 40},
            {"do": "insert_text", "name": "Name", "offset": 3, "text": " Lovelace"},
            {"do": "wait_text", "name": "Name", "text": "Ada Lovelace"},
            {"do": "grab_focus", "name": "Name"},
            {"do": "wait_state", "name": "Name", "state": "focused"},
            {"do": "wait_state", "name": "Subscribe", "state": "checked"},
            {"do": "pump", "seconds": 0.5},
            {"do": "dump"},
            {"do": "events"},
            {"do": "screen_reader", "on": False},
            {"do": "wait_gone", "name": "Added"},
        ])
        self.assertTrue(all(step["ok"] for step in out), out)
        dump = out[2]
        self.assertEqual(dump["toolkit"][0], "tarnwick")
        tree = {entry["name"]: entry for entry in dump["tree"]}
        app_entry = dump["tree"][0]
        self.assertEqual(app_entry["role"], "application")
        frame = dump["tree"][1]
        self.assertEqual(frame["role"], "frame")

        ok = tree["OK"]
        self.assertEqual(ok["role"], "push button")
        self.assertEqual(ok["description"], "Saves the form")
        self.assertEqual(ok["actions"], ["click"])
        self.assertIn("Action", ok["interfaces"])
        self.assertNotIn("Text", ok["interfaces"])
        for state in ("enabled", "sensitive", "focusable", "showing", "visible"):
            self.assertIn(state, ok["states"])
        self.assertNotIn("focused", ok["states"])
        self.assertEqual(ok["window_extents"], [10, 20, 100, 40])
        x, y, _, _ = app.geometry()
        self.assertEqual(ok["extents"], [x + 10, y + 20, 100, 40])

        self.assertEqual(tree["Subscribe"]["role"], "check box")
        self.assertIn("checkable", tree["Subscribe"]["states"])
        self.assertNotIn("checked", tree["Subscribe"]["states"])
        self.assertEqual(tree["Volume"]["role"], "slider")
        self.assertEqual(tree["Volume"]["value"], [50, 0, 100])
        self.assertIn("Value", tree["Volume"]["interfaces"])
        name = tree["Name"]
        self.assertEqual(name["role"], "entry")
        self.assertEqual((name["text"], name["caret"]), ("Ada", 3))
        self.assertIn("EditableText", name["interfaces"])
        for state in ("editable", "single line", "focusable"):
            self.assertIn(state, name["states"])
        welcome = tree["Welcome"]
        self.assertEqual(welcome["role"], "label")
        self.assertIn("Text", welcome["interfaces"])
        self.assertNotIn("Action", welcome["interfaces"])
        self.assertEqual(welcome["text"], "Welcome")

        actions = [(line["call"], line["node_id"], line["action"], line["hex"])
                   for line in app.trace() if line["call"] in ("FlutterEngineSendSemanticsAction",
                                                               "FlutterEngineDispatchSemanticsAction")]
        self.assertEqual(actions, [
            ("FlutterEngineSendSemanticsAction", 1, "tap", ""),
            ("FlutterEngineSendSemanticsAction", 2, "tap", ""),
            ("FlutterEngineSendSemanticsAction", 3, "increase", ""),
            ("FlutterEngineSendSemanticsAction", 3, "increase", ""),
            ("FlutterEngineSendSemanticsAction", 3, "decrease", ""),
            ("FlutterEngineSendSemanticsAction", 3, "decrease", ""),
            ("FlutterEngineSendSemanticsAction", 3, "decrease", ""),
            ("FlutterEngineSendSemanticsAction", 4, "setText", standard("Ada Lovelace")),
            ("FlutterEngineSendSemanticsAction", 4, "focus", ""),
        ], app.report())
        self.assertTrue(all(line["on_main"] for line in app.trace("FlutterEngineSendSemanticsAction")))

        after = {entry["name"]: entry for entry in out[17]["tree"]}
        self.assertIn("OK pressed", after)
        self.assertIn("Added", after)
        self.assertNotIn("Welcome", after)
        self.assertIn("checked", after["Subscribe"]["states"])
        self.assertEqual(after["Volume"]["value"][0], 40)
        self.assertEqual((after["Name"]["text"], after["Name"]["caret"]), ("Ada Lovelace", 12))
        self.assertIn("focused", after["Name"]["states"])

        events = out[18]["events"]
        def seen(kind, source=None, **fields):
            return any(e["type"].startswith(kind) and (source is None or e["source"] == source)
                       and all(e[k] == v for k, v in fields.items()) for e in events)
        self.assertTrue(seen("object:property-change:accessible-name", "OK pressed"), events)
        self.assertTrue(seen("object:children-changed:add", any_data="Added"), events)
        self.assertTrue(seen("object:children-changed:remove"), events)
        self.assertTrue(seen("object:state-changed:checked", "Subscribe", detail1=1), events)
        self.assertTrue(seen("object:property-change:accessible-value", "Volume"), events)
        self.assertTrue(seen("object:text-changed:insert", "Name", detail1=3, detail2=9, any_data=" Lovelace"),
                        events)
        self.assertTrue(seen("object:text-caret-moved", "Name", detail1=12), events)
        self.assertTrue(seen("object:state-changed:focused", "Name", detail1=1), events)
        # The announcement: its own event, and a notification shown for screen readers that do not follow it.
        self.assertTrue(seen("object:announcement", any_data="Saved"), events)
        self.assertTrue(seen("object:children-changed:add", "unknown", any_data="Saved"), events)
        self.assertTrue(seen("object:state-changed:showing", "Saved", role="notification", detail1=1), events)
        # The framework's send completes with the host's reply: the standard codec's null.
        self.assertEqual(app.wait_trace("response", id="announce")["hex"], "00")

        enabled = [line["enabled"] for line in app.trace("FlutterEngineUpdateSemanticsEnabled")]
        self.assertEqual(enabled, [True, False])
        self.assertTrue(all(line["on_main"] for line in app.trace("FlutterEngineUpdateSemanticsEnabled")))
        self.assertClosedCleanly(app)

    def test_roles_states_and_custom_actions(self):
        kinds = [
            # (node fields, role, states it must have, states it must not have)
            (dict(label="Password", flags={"is_text_field": True, "is_obscured": True}), "password text",
             {"editable", "single line"}, set()),
            (dict(label="Notes", value="a\nb", flags={"is_text_field": True, "is_multiline": True,
                                                      "is_read_only": True}),
             "entry", {"multi line", "read only"}, {"editable"}),
            (dict(label="Small", flags={"is_checked": True, "is_in_mutually_exclusive_group": True}),
             "radio button", {"checked", "checkable"}, set()),
            (dict(label="Some", flags={"is_checked": "mixed"}), "check box", {"indeterminate"}, {"checked"}),
            (dict(label="Wi-Fi", flags={"is_toggled": False}), "toggle button", {"checkable"}, {"checked"}),
            (dict(label="Docs", actions=["tap"], flags={"is_link": True}), "link", set(), set()),
            (dict(label="Logo", flags={"is_image": True}), "image", set(), set()),
            (dict(label="Chapter", heading_level=2, flags={"is_header": True}), "heading", set(), set()),
            (dict(label="List", flags={"has_implicit_scrolling": True}, actions=["scrollUp", "scrollDown"]),
             "scroll pane", set(), set()),
            (dict(label="More", actions=["expand"], flags={"is_expanded": False, "is_button": True}),
             "push button", {"expandable", "collapsed"}, {"expanded"}),
            (dict(label="Tab", flags={"is_selected": True, "is_button": True}, tooltip="The first tab"),
             "push button", {"selected", "selectable", "has tooltip"}, set()),
            (dict(label="Gone", flags={"is_hidden": True, "is_required": True}), "label", {"required"}, {"showing"}),
            (dict(label="Mail", actions=["tap"], custom_actions=[7, 8], flags={"is_button": True}),
             "push button", set(), set()),
            (dict(label="Draft", value="Hello world", actions=["setText"], flags={"is_text_field": True}),
             "entry", {"editable"}, set()),
        ]
        nodes = [node(0, rect=[0, 0, 800, 600], children=list(range(1, len(kinds) + 1)))]
        for i, (fields, _, _, _) in enumerate(kinds, start=1):
            nodes.append(node(i, rect=[0, 0, 100, 20], transform=translate(0, 20 * i), **fields))
        script = {"steps": [{"semantics": {"nodes": nodes, "timeout_ms": 30000,
                                           "custom_actions": [{"id": 7, "label": "Archive"},
                                                              {"id": 8, "label": "Flag"}]}}],
                  "semantics_answers": [
                      answer(len(kinds), "setText", dict(nodes[-1], value="Hello")),
                      # Expanding moves the node down, as a panel that opens above it would.
                      answer(10, "expand", dict(nodes[10], transform=translate(0, 500), actions=["collapse"],
                                                flags={"is_expanded": True, "is_button": True}))]}
        session = self.session()
        app = self.start(session, script)
        out = session.client(app.pid, [
            {"do": "screen_reader", "on": True},
            {"do": "wait_name", "name": "Mail", "timeout": 20},
            {"do": "dump"},
            {"do": "action", "name": "Mail", "index": 2},
            {"do": "action", "name": "More", "index": 0},
            {"do": "delete_text", "name": "Draft", "start": 5, "end": 11},
            {"do": "wait_text", "name": "Draft", "text": "Hello"},
            {"do": "wait_state", "name": "More", "state": "expanded"},
            {"do": "events"},
        ])
        self.assertTrue(all(step["ok"] for step in out), out)
        tree = {entry["name"]: entry for entry in out[2]["tree"]}
        for fields, role, having, lacking in kinds:
            entry = tree[fields["label"]]
            self.assertEqual(entry["role"], role, entry)
            self.assertLessEqual(having, set(entry["states"]), entry)
            self.assertFalse(lacking & set(entry["states"]), entry)
        self.assertEqual(tree["Mail"]["actions"], ["click", "Archive", "Flag"])
        self.assertEqual(tree["More"]["actions"], ["expand"])
        self.assertEqual(tree["List"]["actions"], ["scroll-up", "scroll-down"])
        self.assertEqual(tree["Notes"]["text"], "a\nb")
        self.assertNotIn("EditableText", tree["Notes"]["interfaces"])
        self.assertEqual(tree["Tab"]["description"], "The first tab")
        self.assertIn("level:2", tree["Chapter"]["attributes"])
        events = out[-1]["events"]
        self.assertTrue(any(e["type"].startswith("object:text-changed:delete") and e["source"] == "Draft"
                            and (e["detail1"], e["detail2"], e["any_data"]) == (5, 6, " world") for e in events),
                        events)
        self.assertTrue(any(e["type"] == "object:state-changed:expanded" and e["source"] == "More" and e["detail1"] == 1
                            for e in events), events)
        self.assertTrue(any(e["type"] == "object:bounds-changed" and e["source"] == "More" for e in events), events)
        actions = [(line["node_id"], line["action"], line["hex"])
                   for line in app.trace("FlutterEngineSendSemanticsAction")]
        # A custom action goes as CustomAction with its id, in the standard codec.
        self.assertEqual(actions, [(13, "customAction", standard(8)), (10, "expand", ""),
                                   (14, "setText", standard("Hello"))])
        self.assertClosedCleanly(app)

    def test_older_engine_records_and_entry_points(self):
        # Records that end before flags2 and heading_level (the stand-in fills what lies beyond
        # with garbage), and an engine without FlutterEngineSendSemanticsAction.
        script = {
            "send_semantics_action": False,
            "steps": [{"semantics": {"node_size": 296, "timeout_ms": 30000, "nodes": [
                node(0, rect=[0, 0, 800, 600], children=[1]),
                node(1, label="Old", actions=["tap"], rect=[0, 0, 50, 20],
                     flags={"is_button": True, "is_enabled": False, "is_toggled": True})]}}],
        }
        session = self.session()
        app = self.start(session, script)
        out = session.client(app.pid, [
            {"do": "screen_reader", "on": True},
            {"do": "wait_name", "name": "Old", "timeout": 20},
            {"do": "dump"},
            {"do": "action", "name": "Old"},
            {"do": "pump", "seconds": 1.0},
        ])
        self.assertTrue(all(step["ok"] for step in out), out)
        old = next(entry for entry in out[2]["tree"] if entry["name"] == "Old")
        self.assertEqual(old["role"], "toggle button")
        self.assertIn("checked", old["states"])
        self.assertNotIn("enabled", old["states"])
        self.assertNotIn("sensitive", old["states"])
        app.wait_trace("FlutterEngineDispatchSemanticsAction")
        dispatched = app.trace("FlutterEngineDispatchSemanticsAction")
        self.assertEqual([(line["node_id"], line["action"]) for line in dispatched], [(1, "tap")])
        self.assertEqual(app.trace("FlutterEngineSendSemanticsAction"), [])
        self.assertClosedCleanly(app)

    def test_without_any_bus_the_app_starts_with_one_line(self):
        directory = tempfile.mkdtemp(prefix="tarnwick-nobus-")
        self.addCleanup(shutil.rmtree, directory, True)
        app = self.start_app({"steps": [{"frame": [0, 0, 0]}]},
                             env={"XDG_RUNTIME_DIR": directory, "NO_AT_BRIDGE": None})
        app.window()
        app.wait_stdout("accessibility:")
        self.assertClosedCleanly(app)
        lines = [line for line in app.lines() if "accessibility" in line]
        self.assertEqual(len(lines), 1, app.lines())
        self.assertEqual(app.trace("FlutterEngineUpdateSemanticsEnabled"), [])

    def test_no_at_bridge_keeps_the_bridge_off_without_a_word(self):
        session = self.session()
        env = {key: value for key, value in session.env.items() if key not in ("HOME", "DISPLAY")}
        app = self.start_app(SCRIPT, env={**env, "NO_AT_BRIDGE": "1"})
        app.window()
        out = session.client(app.pid, [{"do": "screen_reader", "on": True}, {"do": "pump", "seconds": 1.0},
                                       {"do": "dump"}])
        self.assertFalse(out[2]["ok"], "the app must not be on the accessibility bus")
        self.assertEqual(app.trace("FlutterEngineUpdateSemanticsEnabled"), [])
        self.assertClosedCleanly(app)
        self.assertEqual(app.lines(), ["tarnwick: closing application"])


if __name__ == "__main__":
    unittest.main()
