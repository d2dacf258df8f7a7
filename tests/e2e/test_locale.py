"""The user's locale as the real executable sends it to the engine at start-up."""

import os
import unittest

import harness

# Every locale variable unset; the harness's own LANG included.
NO_LOCALE = {"LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None, "LANG": None}


class Locale(harness.TestCase):
    def sent_locale(self, env):
        """Starts a run with the environment, gives (language, country, script) sent and the run."""
        app = self.start_app({}, env=env)
        line = app.wait_trace("FlutterEngineUpdateLocales")
        self.assertEqual(line["locales_count"], 1, line)
        locale = line["locales"][0]
        return (locale["language_code"], locale["country_code"], locale["script_code"]), app

    def test_the_first_preference_of_the_environment_is_sent_with_likely_subtags(self):
        cases = [
            ({"LANG": "de_DE.UTF-8"}, ("de", "DE", "Latn")),
            ({"LANG": "C"}, ("en", "US", "Latn")),
            ({"LANGUAGE": "sr_RS:de", "LANG": "de_DE.UTF-8"}, ("sr", "RS", "Cyrl")),
            ({"LANGUAGE": "", "LC_ALL": "zh_TW.UTF-8", "LANG": "de_DE.UTF-8"}, ("zh", "TW", "Hant")),
            # A modifier names the script, or is dropped like the codeset.
            ({"LANG": "sr_RS.UTF-8@latin"}, ("sr", "RS", "Latn")),
            ({"LANG": "de_DE@euro"}, ("de", "DE", "Latn")),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                codes, app = self.sent_locale({**NO_LOCALE, **env})
                self.assertEqual(codes, expected)
                app.window()
                self.assertNotIn("failed to detect locale code", app.stdout)
                self.assertClosedCleanly(app)

    def test_a_locale_conf_of_the_user_is_read_when_the_environment_says_nothing(self):
        # The run's own XDG_CONFIG_HOME, filled before the program starts.
        app = harness.App(self.display, {}, env=NO_LOCALE)
        conf = os.path.join(app.env["XDG_CONFIG_HOME"], "locale.conf")
        os.makedirs(os.path.dirname(conf), exist_ok=True)
        with open(conf, "w") as file:
            file.write('# written by the test\nLANG="fr_CA.UTF-8"\n')
        app.start()
        self.addCleanup(app.cleanup)
        locale = app.wait_trace("FlutterEngineUpdateLocales")["locales"][0]
        self.assertEqual((locale["language_code"], locale["country_code"], locale["script_code"]),
                         ("fr", "CA", "Latn"))
        self.assertClosedCleanly(app)

    def test_a_locale_conf_that_is_no_regular_file_is_passed_over_with_a_line(self):
        # A FIFO would block start-up for ever, /dev/zero would be read without end;
        # the next file, HOME's, then decides.
        def fifo(path):
            os.mkfifo(path)

        def dev_zero(path):
            os.symlink("/dev/zero", path)

        for name, make in (("a FIFO", fifo), ("a link to /dev/zero", dev_zero)):
            with self.subTest(name):
                app = harness.App(self.display, {}, env={**NO_LOCALE, "XDG_CONFIG_HOME": None})
                self.addCleanup(app.cleanup)
                xdg = os.path.join(app.dir, "xdg")
                os.makedirs(xdg)
                app.env["XDG_CONFIG_HOME"] = xdg
                make(os.path.join(xdg, "locale.conf"))
                home_conf = os.path.join(app.env["HOME"], ".config", "locale.conf")
                os.makedirs(os.path.dirname(home_conf), exist_ok=True)
                with open(home_conf, "w") as file:
                    file.write("LANG=it_IT.UTF-8\n")
                app.start()
                locale = app.wait_trace("FlutterEngineUpdateLocales")["locales"][0]
                self.assertEqual((locale["language_code"], locale["country_code"]), ("it", "IT"))
                self.assertIn(f"tarnwick: ignoring the locale file {xdg}/locale.conf: not a regular file",
                              app.lines())
                app.window()
                self.assertClosedCleanly(app)

    def test_without_any_locale_english_is_sent_after_the_detection_line(self):
        if os.path.exists("/etc/locale.conf"):
            self.skipTest("this machine has /etc/locale.conf, which the detection would read")
        codes, app = self.sent_locale(NO_LOCALE)
        self.assertEqual(codes, ("en", "US", "Latn"))
        self.assertEqual(app.wait_stdout("failed to detect locale code"),
                         "tarnwick: failed to detect locale code: detect: not detected")
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    unittest.main()
