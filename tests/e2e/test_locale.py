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
