"""Real key presses reach the framework as key data through the engine's key
event call, with the framework's ids, each before its raw "flutter/keyevent"
message; "getKeyboardState" on "flutter/keyboard" answers the keys held; Escape
asks for "popRoute" only when the framework leaves it unhandled."""

import json
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

UP, DOWN, REPEAT = 1, 2, 3

# (physical, logical) of the keys these tests press, as the framework knows them.
KEY_A = (0x00070004, 0x61)
KEY_B = (0x00070005, 0x62)
SHIFT_LEFT = (0x000700e1, 0x00200000102)
ENTER = (0x00070028, 0x0010000000d)
BACKSPACE = (0x0007002a, 0x00100000008)
ESCAPE = (0x00070029, 0x0010000001b)
ARROW_LEFT = (0x00070050, 0x00100000302)
ARROW_UP = (0x00070052, 0x00100000304)

GET_KEYBOARD_STATE = "07" + bytes([16]).hex() + b"getKeyboardState".hex() + "00"


def decode_standard(data, at=0):
    """The value at `at` of a standard-codec message, as far as these replies need it."""
    kind = data[at]
    at += 1
    if kind == 0:
        return None, at
    if kind == 3:
        return struct.unpack_from("<i", data, at)[0], at + 4
    if kind == 4:
        return struct.unpack_from("<q", data, at)[0], at + 8
    if kind == 13:
        size = data[at]
        assert size < 254, "a short map"
        at += 1
        entries = {}
        for _ in range(size):
            key, at = decode_standard(data, at)
            entries[key], at = decode_standard(data, at)
        return entries, at
    raise AssertionError(f"unexpected standard type {kind}")


def keyboard_state(response):
    """The map of a success envelope that answers getKeyboardState."""
    data = bytes.fromhex(response["hex"])
    assert data[0] == 0, f"not a success envelope: {response['hex']}"
    return decode_standard(data, 1)[0]


def key_traffic(app):
    """Key data and raw key messages, in the order the shell sent them."""
    return [line for line in app.trace()
            if line["call"] == "FlutterEngineSendKeyEvent"
            or (line["call"] == "FlutterEngineSendPlatformMessage" and line.get("channel") == "flutter/keyevent")]


def pairs(app):
    """(key data before it, raw message) for every raw message; key data after the last raw message is left out."""
    result, data = [], []
    for line in key_traffic(app):
        if line["call"] == "FlutterEngineSendKeyEvent":
            data.append(line)
        else:
            result.append((data, json.loads(line["text"])))
            data = []
    return result


def own(line):
    """What one key data event says: (type, physical, logical, character)."""
    return (line["type"], line["physical"], line["logical"], line["character"])


class FrameworkRecord:
    """The framework's own record of held keys, with the checks its debug build makes."""

    def __init__(self, test):
        self.test = test
        self.held = {}

    def apply(self, line):
        kind, physical, logical = line["type"], line["physical"], line["logical"]
        if physical == 0 and logical == 0:
            return  # an empty event: nothing happened
        if kind == DOWN:
            self.test.assertNotIn(physical, self.held, f"a down for a held key: {line}")
            self.held[physical] = logical
        elif kind == REPEAT:
            self.test.assertEqual(self.held.get(physical), logical, f"a repeat unlike its down: {line}")
        else:
            self.test.assertEqual(self.held.get(physical), logical, f"an up unlike its down: {line}")
            del self.held[physical]


class KeyData(harness.TestCase):
    def start(self, steps=(), **script):
        app = self.start_app({"steps": [{"frame": [0, 0, 0]}, *steps, {"task": {"delay_ms": 0, "id": "ready"}}],
                              **script})
        app.wait_trace("task_run", id="ready", timeout=20)
        app.window(timeout=20)
        app.focus()
        return app

    def settled_pairs(self, app, count):
        harness.wait_for(lambda: len(pairs(app)) >= count, timeout=10,
                         what=lambda: f"{count} raw key messages, got {[raw for _, raw in pairs(app)]}\n{app.report()}")
        time.sleep(0.3)  # nothing more may follow
        return pairs(app)

    def assertConsistent(self, app):
        """Every raw message follows key data of its own, and the framework's record never trips."""
        record = FrameworkRecord(self)
        for data, raw in pairs(app):
            self.assertTrue(data, f"a raw message without key data before it: {raw}")
            for line in data:
                self.assertEqual((line["struct_size"], line["device_type"], line["on_main"]), (56, 1, True), line)
                record.apply(line)
        return record

    def test_letters_shift_enter_backspace_escape_and_arrows_carry_the_frameworks_ids(self):
        app = self.start()
        app.key("a", "shift+b", "Return", "BackSpace", "Escape", "Left", "Up")
        got = self.settled_pairs(app, 16)
        self.assertEqual(len(got), 16, got)
        record = self.assertConsistent(app)
        self.assertEqual(record.held, {}, "every key let go")

        # Every raw message here has exactly one event of its own, of its own key.
        self.assertTrue(all(len(data) == 1 and not data[0]["synthesized"] for data, _ in got), got)
        events = [own(data[0]) for data, _ in got]
        shift_b = [(DOWN, *SHIFT_LEFT, None), (DOWN, *KEY_B, "B")]
        self.assertEqual(events[:2], [(DOWN, *KEY_A, "a"), (UP, *KEY_A, None)])
        self.assertEqual(events[2:4], shift_b)
        # xdotool may let go of Shift and b in either order.
        self.assertCountEqual(events[4:6], [(UP, *SHIFT_LEFT, None), (UP, *KEY_B, None)])
        rest = [ENTER, BACKSPACE, ESCAPE, ARROW_LEFT, ARROW_UP]
        self.assertEqual(events[6:], [(kind, *key, None) for key in rest for kind in (DOWN, UP)])

        for data, raw in got:
            self.assertEqual(raw["type"], "keyup" if data[0]["type"] == UP else "keydown", (data, raw))
        self.assertEqual([raw["keyCode"] for _, raw in got[:2]], [65, 65], "each raw message after its own key data")

        stamps = [data[0]["timestamp"] for data, _ in got]
        self.assertEqual(stamps, sorted(stamps))
        for data, _ in got:
            # Microseconds on the engine clock, which the trace's t_us reads too.
            self.assertLess(abs(data[0]["timestamp"] - data[0]["t_us"]), 1e6, data)
        self.assertClosedCleanly(app)

    def test_a_held_key_repeats_with_the_logical_id_of_its_down(self):
        app = self.start()
        app.display.xdotool("keydown", "a")
        time.sleep(0.8)  # long enough for the server's auto-repeat
        app.display.xdotool("keyup", "a")
        got = self.settled_pairs(app, 4)
        self.assertConsistent(app)
        events = [own(data[-1]) for data, _ in got]
        self.assertEqual(events[0], (DOWN, *KEY_A, "a"))
        self.assertEqual(events[-1], (UP, *KEY_A, None))
        self.assertGreaterEqual(len(events), 4, events)
        self.assertEqual(set(events[1:-1]), {(REPEAT, *KEY_A, "a")}, events)
        self.assertEqual([raw["type"] for _, raw in got], ["keydown"] * (len(got) - 1) + ["keyup"])
        self.assertClosedCleanly(app)

    def test_keyboard_state_is_empty_at_start_and_then_holds_the_pressed_key(self):
        # The framework asks at start-up, before it installs its key handlers.
        app = self.start([
            {"send": {"channel": "flutter/keyboard", "id": "at-start", "hex": GET_KEYBOARD_STATE}},
            {"wait": {"call": "response", "id": "at-start"}},
            {"task": {"delay_ms": 0, "id": "ready"}},
            {"wait": {"call": "FlutterEngineSendKeyEvent", "count": 2, "timeout_ms": 20000}},
            {"sleep_ms": 200},
            {"send": {"channel": "flutter/keyboard", "id": "held", "hex": GET_KEYBOARD_STATE}},
        ])
        self.assertEqual(keyboard_state(app.wait_trace("response", id="at-start")), {})
        app.display.xdotool("keydown", "shift", "a")
        held = app.wait_trace("response", id="held", timeout=20)
        app.display.xdotool("keyup", "a", "shift")
        self.assertEqual(keyboard_state(held), dict([KEY_A, SHIFT_LEFT]), app.report())
        self.assertConsistent(app)
        self.assertClosedCleanly(app)

    def test_keys_held_while_the_window_loses_focus_leave_a_consistent_record(self):
        app = self.start()
        # Keys left down would reach the next test.
        self.addCleanup(app.display.xdotool, "keyup", "a", "shift")
        app.display.xdotool("keydown", "shift", "a")
        app.wait_trace("FlutterEngineSendKeyEvent", count=2)
        # The keyboard goes to the root window; the keys are let go there.
        root = re.search(r"Window id: (0x[0-9a-f]+)", app.display.run(["xwininfo", "-root"])).group(1)
        app.display.xdotool("windowfocus", root)
        time.sleep(0.3)
        app.display.xdotool("keyup", "a", "shift")
        time.sleep(0.3)
        app.focus()
        app.key("b")
        harness.wait_for(lambda: [own(line) for line in app.trace("FlutterEngineSendKeyEvent")][-1:] ==
                         [(UP, *KEY_B, None)], timeout=10, what=lambda: f"the release of b\n{app.report()}")
        time.sleep(0.3)
        record = self.assertConsistent(app)
        self.assertEqual(record.held, {}, app.report())
        data = [(*own(line), line["synthesized"]) for line in app.trace("FlutterEngineSendKeyEvent")]
        self.assertEqual(data, [
            (DOWN, *SHIFT_LEFT, None, False), (DOWN, *KEY_A, "A", False),
            # GLFW lets go of what it holds when the keyboard leaves, with no modifier bits:
            # Shift's up comes first, synthesized, and its own release finds nothing held.
            (UP, *SHIFT_LEFT, None, True), (UP, *KEY_A, None, False), (DOWN, 0, 0, None, False),
            # Back in the window, b comes on its own: nothing is left over from before.
            (DOWN, *KEY_B, "b", False), (UP, *KEY_B, None, False)], app.report())
        self.assertClosedCleanly(app)

    def test_escape_pops_a_route_only_when_the_framework_leaves_it_unhandled(self):
        for handled in (False, True):
            with self.subTest(handled=handled):
                app = self.start(key_handled=handled)
                app.key("Escape")
                app.display.xdotool("keydown", "Escape")
                time.sleep(0.8)  # repeats ask for nothing more
                app.display.xdotool("keyup", "Escape")
                self.settled_pairs(app, 4)
                answers = app.trace("key_handled")
                self.assertEqual(len(answers), 2, "the framework is asked once per press")
                self.assertTrue(all(answer["handled"] == handled for answer in answers))
                pops = app.trace("FlutterEngineSendPlatformMessage", channel="flutter/navigation")
                if handled:
                    self.assertEqual(pops, [], app.report())
                else:
                    self.assertEqual([json.loads(pop["text"]) for pop in pops],
                                     [{"method": "popRoute", "args": None}] * 2, app.report())
                    # Each after the framework's answer.
                    self.assertLess(answers[0]["t_us"], pops[0]["t_us"])
                    self.assertLess(answers[1]["t_us"], pops[1]["t_us"])
                self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
