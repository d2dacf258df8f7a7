"""A developer's debug run, end to end: the engine's log on standard output, the
engine switches of the environment (for an app that asks for them), and a hot
restart reaching the built-ins and the plugins that listen for it."""

import json
import subprocess

import harness
from test_key_data import GET_KEYBOARD_STATE, KEY_A, keyboard_state
from test_text_input import method_call

EXIT = "tarnwick: closing application"


class EngineLog(harness.TestCase):
    def test_each_line_of_a_message_is_written_under_its_tag(self):
        app = self.start_app({"steps": [
            {"frame": [0, 0, 255]},
            {"log": {"tag": "flutter", "message": "hello\nworld\n"}},
            {"log": {"tag": "engine", "message": "The Dart VM service is listening on http://127.0.0.1:1/x=/"}},
        ]})
        app.wait_trace("log", count=2)
        self.assertEqual(app.close(), 0, app.report())
        lines = app.lines()
        self.assertEqual([line for line in lines if not line.startswith("tarnwick: ")],
                         ["flutter: hello", "flutter: world",
                          "engine: The Dart VM service is listening on http://127.0.0.1:1/x=/"], app.report())
        self.assertEqual(lines[-1:], [EXIT], app.report())

    def test_a_flood_never_holds_the_engine_thread_and_never_follows_the_closing_line(self):
        # Nobody reads the output: the writer's queue fills, and lines beyond it are dropped.
        flood = {"log": {"tag": "flutter", "message": "x" * 200, "count": 5000}}
        app = harness.App(self.display, {"steps": [{"frame": [0, 0, 255]}, flood]}).start(stdout=subprocess.PIPE)
        self.addCleanup(app.process.stdout.close)
        self.addCleanup(app.cleanup)
        line = app.wait_trace("log", timeout=60)
        # The writer waits 250 ms for a line before it takes the output as stalled.
        self.assertLess(line["longest_call_us"], 1_000_000 * harness.slowdown(), line)
        self.assertEqual(app.close(), 0, app.report())

    def test_lines_that_come_during_the_close_stay_before_the_closing_line_or_are_dropped(self):
        # The engine logs for as long as it runs, the close included.
        app = self.start_app({"steps": [
            {"frame": [0, 0, 255]},
            {"repeat": {"count": 1000000, "steps": [{"log": {"tag": "flutter", "message": "tick"}}]}},
        ]})
        app.wait_trace("log", count=50)
        self.assertEqual(app.close(), 0, app.report())
        self.assertEqual(app.lines()[-1:], [EXIT], app.report())


class EngineSwitches(harness.TestCase):
    SWITCHES = {"FLUTTER_ENGINE_SWITCHES": "2", "FLUTTER_ENGINE_SWITCH_1": "observatory-port=12345",
                "FLUTTER_ENGINE_SWITCH_2": "enable-dart-profiling"}

    def argv(self, app):
        run = app.wait_trace("FlutterEngineRun", timeout=20)
        return run["argv"]

    def test_an_app_that_asks_gets_the_switches_after_its_arguments(self):
        app = self.start_app({"steps": []}, executable="debug_app", env=self.SWITCHES)
        self.assertEqual(self.argv(app), ["", "--observatory-port=12345", "--enable-dart-profiling"], app.report())

    def test_the_stock_launcher_takes_none(self):
        app = self.start_app({"steps": []}, env=self.SWITCHES)
        self.assertEqual(self.argv(app), ["", ""], app.report())

    def test_a_bad_count_or_a_missing_switch_gives_a_line_and_no_switch(self):
        for env, said in [({"FLUTTER_ENGINE_SWITCHES": "two"}, 'FLUTTER_ENGINE_SWITCHES is "two", not a count'),
                          ({"FLUTTER_ENGINE_SWITCHES": "0"}, 'FLUTTER_ENGINE_SWITCHES is "0", not a count'),
                          ({"FLUTTER_ENGINE_SWITCHES": "2", "FLUTTER_ENGINE_SWITCH_1": "verbose-logging"},
                           "FLUTTER_ENGINE_SWITCH_2 is not set")]:
            with self.subTest(env):
                app = self.start_app({"steps": []}, executable="debug_app", env=env)
                # This app gives no VM arguments of its own.
                self.assertEqual(self.argv(app), [], app.report())
                app.wait_stdout(said)
                self.assertEqual(sum("no engine switches" in line for line in app.lines()), 1, app.report())


class HotRestart(harness.TestCase):
    def test_a_restart_forgets_the_text_client_and_the_held_keys_and_tells_the_plugins(self):
        app = self.start_app({"steps": [
            {"frame": [0, 0, 0]},
            {"send": {"channel": "flutter/textinput", "id": "client",
                      "json": method_call("TextInput.setClient", [3, {}])}},
            {"wait": {"call": "response", "id": "client"}},
            {"task": {"delay_ms": 0, "id": "ready"}},
            # The test holds a key, then the restart comes while it is still down.
            {"wait": {"call": "FlutterEngineSendKeyEvent", "timeout_ms": 20000}},
            {"restart": True},
            {"wait": {"call": "restart"}},
            {"send": {"channel": "flutter/keyboard", "id": "held", "hex": GET_KEYBOARD_STATE}},
        ]}, executable="debug_app")
        app.wait_trace("task_run", id="ready", timeout=20)
        app.window()
        app.focus()
        self.addCleanup(app.display.xdotool, "keyup", "a")
        app.display.xdotool("keydown", "a")
        self.assertEqual(keyboard_state(app.wait_trace("response", id="held", timeout=20)), {}, app.report())
        app.display.xdotool("keyup", "a")
        app.wait_stdout("debug_app: hot restart 1")
        # With no client any more, typing edits no field.
        app.type("b")
        app.wait_trace("FlutterEngineSendKeyEvent", count=3)
        edits = [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage",
                                                                channel="flutter/textinput")]
        self.assertEqual([edit for edit in edits if edit["method"] == "TextInputClient.updateEditingState"
                          and "b" in json.dumps(edit)], [], app.report())
        self.assertEqual(app.close(), 0, app.report())


if __name__ == "__main__":
    harness.main()
