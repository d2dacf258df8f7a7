"""Keys pressed by position on the keyboards of the world (setxkbmap, XTest key
codes) carry the logical keys shortcuts are bound to: a-z and 0-9 on every layout
and group, the layout's own character elsewhere; the text they type is what the
layout types; AltGr and Compose stay held while they are held."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

UP, DOWN = 1, 2

# X key codes (evdev) of the keys these tests press, by their XKB names.
CODES = {"TLDE": 49, "LFSH": 50, "LCTL": 37, "LALT": 64, "RALT": 108, "AC10": 47, "AC11": 48, "AB07": 58}
CODES.update({f"AE{n:02}": 9 + n for n in range(1, 13)})
CODES.update({f"AD{n:02}": 23 + n for n in range(1, 13)})
CODES.update({f"AC{n:02}": 37 + n for n in range(1, 10)})
CODES.update({f"AB{n:02}": 51 + n for n in range(1, 11)})

MODIFIERS = {"ctrl": "LCTL", "shift": "LFSH", "altgr": "RALT"}
ALT_RIGHT = 0x00200000105

GET_KEYBOARD_STATE = "07" + bytes([16]).hex() + b"getKeyboardState".hex() + "00"


def keyboard_state_reply(*held):
    """The success envelope of getKeyboardState with these (physical, logical) keys held, in this order:
    a standard-codec map of 64-bit integers."""
    entries = "".join("04" + physical.to_bytes(8, "little").hex() + "04" + logical.to_bytes(8, "little").hex()
                      for physical, logical in held)
    return "00" + "0d" + bytes([len(held)]).hex() + entries


def physical_ids():
    """X key code to physical id, from the framework's table in the repository."""
    ids = {}
    with open(os.path.join(harness.SOURCE, "scripts", "keys", "xkb_to_physical.tsv")) as table:
        next(table)
        for line in table:
            code, physical = line.split("\t")[:2]
            ids[int(code, 16)] = int(physical, 16)
    return ids


PHYSICAL = physical_ids()


def logical_id(expected):
    """A character names a key in the Unicode plane; an int is the id itself."""
    return ord(expected) if isinstance(expected, str) else expected


def shortcut_keys(a="AC01", z="AB01"):
    """Ctrl+A, C, V, X and Z, pressed where the layout has those letters (or at their US keys)."""
    return [("ctrl", a, "a", None), ("ctrl", "AB03", "c", None), ("ctrl", "AB04", "v", None),
            ("ctrl", "AB02", "x", None), ("ctrl", z, "z", None)]


# (setxkbmap's layout, variant and options, or None to keep the layout in force;
# group switches with Alt+Shift before the keys; the keys): each key is
# (modifier or None, XKB name, its logical key, the character its down types or None).
TWO_GROUPS = ("us,ru", "", ("grp:alt_shift_toggle",))
LAYOUTS = [
    (("fr", "", ()), 0, [
        # AZERTY's digit row: the digits with or without Shift.
        *[(None, f"AE{n:02}", str(n % 10), typed) for n, typed in zip(range(1, 11), "&é\"'(-è_çà")],
        *[("shift", f"AE{n:02}", str(n % 10), str(n % 10)) for n in range(1, 11)],
        ("ctrl", "AE01", "1", None),
        (None, "AD01", "a", "a"), (None, "AC10", "m", "m"), (None, "AB07", ",", ","),
        *shortcut_keys(a="AD01", z="AD02"),
    ]),
    (("de", "", ()), 0, [
        (None, "AD06", "z", "z"), (None, "AB01", "y", "y"), (None, "AC10", "ö", "ö"),
        ("shift", "AE01", "1", "!"), ("altgr", "AD01", "q", "@"), ("altgr", "AD03", "e", "€"), (None, "TLDE", "^", None),
        (None, "AD03", "e", "ê"),
        *shortcut_keys(z="AD06"),
    ]),
    (("ru", "", ()), 0, [
        (None, "AD01", "q", "й"), (None, "AB03", "c", "с"), ("shift", "AB03", "c", "С"),
        (None, "AC10", "ж", "ж"), (None, "AE01", "1", "1"),
        *shortcut_keys(),
    ]),
    (("gr", "", ()), 0, [
        (None, "AC01", "a", "α"), (None, "AD02", "w", "ς"), (None, "AD01", "q", ";"),
        *shortcut_keys(),
    ]),
    (("il", "", ()), 0, [
        (None, "AB03", "c", "ב"), (None, "AC01", "a", "ש"),
        *shortcut_keys(),
    ]),
    (("us", "intl", ()), 0, [
        (None, "AC01", "a", "a"), ("shift", "AE01", "1", "!"),
        # A dead key types nothing; the next key types the accented letter.
        (None, "AC11", 0xb4, None), (None, "AC01", "a", "á"),
        *shortcut_keys(),
    ]),
    # Alt+Shift switches to the second group, then back to the first.
    (TWO_GROUPS, 1, [
        (None, "AD01", "q", "й"), (None, "AC10", "ж", "ж"),
        *shortcut_keys(),
    ]),
    (None, 1, [
        (None, "AD01", "q", "q"), (None, "AC10", ";", ";"),
        *shortcut_keys(),
    ]),
]

GROUP_SWITCH = ["LALT", "LFSH"]


def key_data(app):
    return app.trace("FlutterEngineSendKeyEvent")


class KeyboardLayouts(harness.TestCase):
    def start(self, steps=()):
        app = self.start_app({"steps": [{"frame": [0, 0, 0]}, {"task": {"delay_ms": 0, "id": "ready"}}, *steps]})
        app.wait_trace("task_run", id="ready", timeout=20)
        app.window(timeout=20)
        app.focus()
        return app

    def press(self, app, *names):
        """Presses the keys in order and lets them go in reverse; waits for the key data of every event."""
        before = len(key_data(app))
        codes = [CODES[name] for name in names]
        app.press_codes(*codes, *[-code for code in reversed(codes)])
        harness.wait_for(lambda: len(key_data(app)) >= before + 2 * len(codes), timeout=10,
                         what=lambda: f"the key data of {names}\n{app.report()}")
        return key_data(app)[before:]

    def test_every_layout_reaches_the_shortcut_keys_and_types_its_own_text(self):
        # The first layout is in force before the app starts; every later one is set while it runs.
        display = self.display
        display.setxkbmap(*LAYOUTS[0][0])
        self.addCleanup(display.setxkbmap, "us")
        app = self.start()
        layout = None
        for keymap, switches, keys in LAYOUTS:
            if keymap is not None:
                display.setxkbmap(*keymap)
                layout, group = f"{keymap[0]}({keymap[1]})", 0
            for _ in range(switches):
                self.press(app, *GROUP_SWITCH)
                group = 1 - group
            for modifier, name, logical, typed in keys:
                with self.subTest(layout=layout, group=group, key=name, modifier=modifier):
                    names = [MODIFIERS[modifier], name] if modifier else [name]
                    events = self.press(app, *names)
                    own = [(e["type"], e["logical"], e["character"]) for e in events
                           if e["physical"] == PHYSICAL[CODES[name]]]
                    self.assertEqual(own, [(DOWN, logical_id(logical), typed), (UP, logical_id(logical), None)],
                                     events)
        data = key_data(app)
        self.assertEqual([e for e in data if e["synthesized"] or e["physical"] == 0], [],
                         "real keys pressed in order need nothing synthesized")
        self.assertClosedCleanly(app)

    def test_altgr_and_compose_stay_held_while_they_are_held(self):
        for keymap, typed in ((("de", "", ()), "@"), (("us", "", ("compose:ralt",)), None)):
            with self.subTest(keymap=keymap):
                self.display.setxkbmap(*keymap)
                self.addCleanup(self.display.setxkbmap, "us")
                # The framework asks while AltGr is held and after another key went down with it.
                app = self.start([
                    {"wait": {"call": "FlutterEngineSendKeyEvent", "count": 2, "timeout_ms": 20000}},
                    {"sleep_ms": 200},
                    {"send": {"channel": "flutter/keyboard", "id": "held", "hex": GET_KEYBOARD_STATE}},
                ])
                app.press_codes(CODES["RALT"], CODES["AD01"])
                held = app.wait_trace("response", id="held", timeout=20)
                app.press_codes(-CODES["AD01"], -CODES["RALT"])
                harness.wait_for(lambda: len(key_data(app)) >= 4, timeout=10, what=lambda: app.report())
                time.sleep(0.3)  # nothing more may follow
                alt_right = PHYSICAL[CODES["RALT"]]
                q = PHYSICAL[CODES["AD01"]]
                self.assertEqual(held["hex"], keyboard_state_reply((q, ord("q")), (alt_right, ALT_RIGHT)),
                                 app.report())
                events = [(e["type"], e["physical"], e["logical"], e["character"], e["synthesized"])
                          for e in key_data(app)]
                if typed is None:  # what Compose starts is the input method's
                    events[1] = events[1][:3] + (None,) + events[1][4:]
                self.assertEqual(events, [
                    (DOWN, alt_right, ALT_RIGHT, None, False), (DOWN, q, ord("q"), typed, False),
                    (UP, q, ord("q"), None, False), (UP, alt_right, ALT_RIGHT, None, False)], app.report())
                self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
