"""The start-up steps and the end of the run, through the test application
steps_app: the end undoes the started steps in the reverse of their start, in
the order docs/architecture.md gives, with the plugins' teardown inside the
engine's undo as the one exception to the mirror."""

import harness

# The end of a run that started fully, as docs/architecture.md lists it.
END = ["input method", "settings hand-over", "keyboard", "key events' engine", "accessibility", "engine",
       "engine cell", "clipboard source", "resource context", "main window", "clipboard", "X connection watch",
       "wake-ups", "GLFW", "X connection", "settings portal"]


def record(app):
    """The steps_app lines as (what, name): ("start", step), ("undo", step) or ("plugin", "shut down")."""
    entries = []
    for line in app.lines():
        if not line.startswith("tarnwick: steps_app: "):
            continue
        what, _, name = line[len("tarnwick: steps_app: "):].partition(" ")
        entries.append((what, name))
    return entries


class StartupSteps(harness.TestCase):
    def check_mirror(self, app, entries):
        starts = [name for what, name in entries if what == "start"]
        undos = [name for what, name in entries if what == "undo"]
        # Start-up is over before the end begins, and each step starts once.
        self.assertEqual(entries[:len(starts)], [("start", name) for name in starts], app.report())
        self.assertEqual(len(set(starts)), len(starts), app.report())
        # Only started steps are undone, each once, the last started first.
        self.assertEqual(undos, [name for name in reversed(starts) if name in undos], app.report())
        # The documented exception: the plugins are torn down inside the engine's
        # undo (after its shutdown and the loop's close), not at their own place.
        self.assertIn("plugins", starts)
        self.assertNotIn("plugins", undos)
        engine = entries.index(("undo", "engine"))
        self.assertEqual(entries[engine + 1], ("plugin", "shut down"), app.report())
        return starts, undos

    def test_the_end_undoes_start_up_in_reverse(self):
        app = self.start_app({}, executable="steps_app")
        app.window()
        app.request_close()
        self.assertEqual(app.wait(), 0, app.report())
        entries = record(app)
        starts, undos = self.check_mirror(app, entries)
        self.assertEqual(starts[:3], ["settings portal", "X connection", "GLFW"], app.report())
        self.assertEqual(starts[-1], "window callbacks", app.report())
        self.assertEqual(undos, END, app.report())
        self.assertEqual(entries[-1], ("undo", "settings portal"), app.report())

    def test_a_failing_step_undoes_only_what_started_before_it(self):
        app = self.start_app({}, executable="steps_app", env={"STEPS_APP_FAIL": "1"})
        self.assertEqual(app.wait(), 1, app.report())
        self.assertRegex(app.lines()[-1], r"^failed to initialize plugin .*failingPlugin: refused by the test$")
        starts, undos = self.check_mirror(app, record(app))
        # The failing step is the last to start; nothing after it does.
        self.assertEqual(starts[-1], "plugins", app.report())
        self.assertEqual(undos, END, app.report())


if __name__ == "__main__":
    harness.main()
