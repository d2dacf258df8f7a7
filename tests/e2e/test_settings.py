"""The desktop's settings as the real executable sends them on "flutter/settings":
at start-up from the environment, then from a desktop portal on a private
session bus (a fake one, tests/e2e/fake_portal.py), and after its SettingChanged."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness

FAKE_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py")
# Debian's interpreter, which has python3-dbus and python3-gi; another python3 may come first on PATH.
DEBIAN_PYTHON = "/usr/bin/python3"

APPEARANCE = "org.freedesktop.appearance"
INTERFACE = "org.gnome.desktop.interface"

# A session bus of the test's own, with a service directory so that a test can
# tell whether anybody asked the bus to start a portal.
_BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{dir}/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def settings(scale=1.0, use24=False, brightness="light"):
    return {"textScaleFactor": scale, "alwaysUse24HourFormat": use24, "platformBrightness": brightness}


class SessionBus:
    """A private dbus-daemon; started only for one test, its address given to the app alone."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-bus-")
        os.makedirs(os.path.join(self.dir, "services"))
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as file:
            file.write(_BUS_CONFIG.format(dir=self.dir))
        self.process = harness._spawn(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise harness.HarnessError("dbus-daemon gave no address")

    def add_activatable_portal(self, marker):
        """Makes the portal's name one the bus would start, by a command that only leaves marker behind."""
        with open(os.path.join(self.dir, "services", "org.freedesktop.portal.Desktop.service"), "w") as file:
            file.write(f"[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/touch {marker}\n")
        subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"],
                       env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address}, check=True, timeout=10)

    def stop(self):
        harness._stop(self.process)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FakePortal:
    """tests/e2e/fake_portal.py on a bus; its standard output is collected as it comes."""

    def __init__(self, bus, config):
        self.lines = []
        self._lock = threading.Lock()
        self.stderr_path = os.path.join(bus.dir, "fake_portal.stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.process = harness._spawn([DEBIAN_PYTHON, FAKE_PORTAL, json.dumps(config)],
                                          env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus.address},
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_line("ready")

    def _read(self):
        for raw in self.process.stdout:
            with self._lock:
                self.lines.append(raw.decode().rstrip("\n"))

    def wait_line(self, text, count=1, timeout=10.0):
        def found():
            with self._lock:
                return sum(1 for line in self.lines if line == text) >= count
        harness.wait_for(found, timeout, what=lambda: f"{text!r} from the fake portal; it said {self.lines}, "
                                                      f"and on its error stream: {self.errors()}")

    def errors(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode(errors="replace")

    def change(self, namespace, key, signature, value, count=1):
        self.process.stdin.write((json.dumps(["change", namespace, key, signature, value]) + "\n").encode())
        self.process.stdin.flush()
        self.wait_line("done change", count=count)

    def stop(self):
        harness._stop(self.process)
        self._reader.join(5)
        self.process.stdin.close()
        self.process.stdout.close()


class Settings(harness.TestCase):
    # The script draws a frame at once, so the trace shows where the first pass of the main loop began.
    SCRIPT = {"steps": [{"frame": [0, 0, 0]}]}

    def bus(self):
        bus = SessionBus()
        self.addCleanup(bus.stop)
        return bus

    def portal(self, bus, config):
        portal = FakePortal(bus, config)
        self.addCleanup(portal.stop)
        return portal

    def start(self, env):
        return self.start_app(self.SCRIPT, env=env)

    @staticmethod
    def sent(app):
        return [json.loads(line["text"]) for line in app.trace("FlutterEngineSendPlatformMessage",
                                                                channel="flutter/settings")]

    def wait_sent(self, app, count):
        app.wait_trace("FlutterEngineSendPlatformMessage", channel="flutter/settings", count=count)
        return self.sent(app)

    def assertSentBeforeTheFirstPass(self, app):
        """The first settings message reached the engine before the main loop ran any task."""
        app.wait_trace("frame")
        trace = app.trace()
        first_settings = next(i for i, line in enumerate(trace) if line.get("channel") == "flutter/settings"
                              and line["call"] == "FlutterEngineSendPlatformMessage")
        first_task = next(i for i, line in enumerate(trace) if line["call"] == "FlutterEngineRunTask")
        self.assertLess(first_settings, first_task, app.report())

    def test_without_a_bus_the_environment_decides_before_the_first_frame(self):
        nowhere = "unix:path=" + os.path.join(tempfile.gettempdir(), f"tarnwick-no-bus-{os.getpid()}")
        cases = [
            ({}, settings()),
            ({"GTK_THEME": "Adwaita:dark", "LC_TIME": "de_DE.UTF-8"}, settings(use24=True, brightness="dark")),
            ({"GTK_THEME": "Adwaita-dark", "LC_ALL": "en_GB.UTF-8", "LC_TIME": "en_US.UTF-8"},
             settings(use24=True, brightness="dark")),
            # LANGUAGE names the language of messages, not the clock.
            ({"GTK_THEME": "Darkly", "LANGUAGE": "de", "LANG": "en_US.UTF-8"}, settings()),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                app = self.start({"DBUS_SESSION_BUS_ADDRESS": nowhere, **env})
                self.assertEqual(self.wait_sent(app, 1), [expected])
                self.assertSentBeforeTheFirstPass(app)
                started = time.monotonic()
                self.assertClosedCleanly(app, timeout=5)
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(self.sent(app), [expected])

    def test_a_bus_that_never_answers_holds_nothing_up(self):
        directory = tempfile.mkdtemp(prefix="tarnwick-mute-bus-")
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        # Connections are queued and never accepted: the shell's greeting gets no answer.
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(mute.close)
        mute.bind(os.path.join(directory, "bus"))
        mute.listen(8)
        app = self.start({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(directory, "bus"),
                          "GTK_THEME": "Adwaita:dark"})
        self.assertEqual(self.wait_sent(app, 1), [settings(brightness="dark")])
        self.assertSentBeforeTheFirstPass(app)
        time.sleep(0.5)
        started = time.monotonic()
        self.assertClosedCleanly(app, timeout=5)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(len(self.sent(app)), 1)

    def test_the_portals_answer_and_each_change_of_it_are_sent_when_they_differ(self):
        bus = self.bus()
        portal = self.portal(bus, {"settings": {APPEARANCE: {"color-scheme": ["u", 1]},
                                                INTERFACE: {"text-scaling-factor": ["d", 1.25]}}})
        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address, "LANG": "de_DE.UTF-8"})
        # The portal's answer is in the first message already.
        self.assertEqual(self.wait_sent(app, 1), [settings(1.25, True, "dark")])
        self.assertSentBeforeTheFirstPass(app)
        portal.wait_line("read ReadOne org.freedesktop.appearance color-scheme")
        portal.wait_line("read ReadOne org.gnome.desktop.interface text-scaling-factor")

        portal.change(APPEARANCE, "color-scheme", "u", 2)
        self.assertEqual(self.wait_sent(app, 2)[-1], settings(1.25, True, "light"))
        # A setting the shell does not follow, and a value it has already, send nothing;
        # the next real change shows that nothing came between.
        portal.change(INTERFACE, "clock-format", "s", "12h", count=2)
        portal.change(APPEARANCE, "color-scheme", "u", 2, count=3)
        portal.change(INTERFACE, "text-scaling-factor", "d", 1.5, count=4)
        self.assertEqual(self.wait_sent(app, 3)[-1], settings(1.5, True, "light"))
        self.assertClosedCleanly(app)
        self.assertEqual(len(self.sent(app)), 3, self.sent(app))

    def test_a_portal_with_read_alone_is_read_through_it(self):
        bus = self.bus()
        portal = self.portal(bus, {"version": 1, "settings": {APPEARANCE: {"color-scheme": ["u", 1]}}})
        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address})
        self.assertEqual(self.wait_sent(app, 1), [settings(brightness="dark")])
        portal.wait_line("read Read org.freedesktop.appearance color-scheme")
        portal.change(APPEARANCE, "color-scheme", "u", 0)
        self.assertEqual(self.wait_sent(app, 2)[-1], settings())
        self.assertClosedCleanly(app)

    def test_the_first_message_waits_for_a_slow_portal_up_to_its_limit(self):
        # The limit counts from the ask, early in start-up; an answer held back longer
        # than the read's own time-out never comes, and the fallbacks stand.
        for delay_ms, first in [(120, settings(brightness="dark")), (400, settings())]:
            with self.subTest(delay_ms=delay_ms):
                bus = SessionBus()
                try:
                    portal = FakePortal(bus, {"delay_ms": delay_ms, "settings": {APPEARANCE: {"color-scheme": ["u", 1]}}})
                    try:
                        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address})
                        self.assertEqual(self.wait_sent(app, 1), [first], app.report())
                        self.assertSentBeforeTheFirstPass(app)
                        time.sleep(0.6)
                        self.assertClosedCleanly(app)
                        self.assertEqual(self.sent(app), [first])
                    finally:
                        portal.stop()
                finally:
                    bus.stop()

    def test_a_text_scale_outside_half_to_four_is_refused_with_a_line(self):
        for factor, expected in [(1e308, 1.0), (1000.0, 1.0), (0.0001, 1.0), (0.5, 0.5), (4.0, 4.0)]:
            with self.subTest(factor=factor):
                bus = SessionBus()
                try:
                    portal = FakePortal(bus, {"settings": {INTERFACE: {"text-scaling-factor": ["d", factor]}}})
                    try:
                        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address})
                        self.assertEqual(self.wait_sent(app, 1), [settings(scale=expected)], app.report())
                        # A later change to a refused value sends nothing new.
                        portal.change(INTERFACE, "text-scaling-factor", "d", 1e9)
                        time.sleep(0.3)
                        self.assertClosedCleanly(app)
                        refusals = [line for line in app.lines() if "text scaling factor" in line]
                        self.assertEqual(refusals[-1], "tarnwick: ignoring the desktop's text scaling factor 1000000000: "
                                                       "not a number from 0.5 to 4; using 1", app.report())
                        self.assertEqual(len(refusals), 1 if expected == factor else 2, app.report())
                        self.assertEqual(len(self.sent(app)), 1 if expected == 1.0 else 2, app.report())
                    finally:
                        portal.stop()
                finally:
                    bus.stop()

    def test_a_portal_that_agrees_says_nothing_or_never_answers_adds_no_message(self):
        cases = [
            # No preference leaves the choice to the GTK theme; the text scale is not there.
            ({"settings": {APPEARANCE: {"color-scheme": ["u", 0]}}}, {"GTK_THEME": "Adwaita:dark"},
             settings(brightness="dark")),
            ({"settings": {APPEARANCE: {"color-scheme": ["u", 2]}, INTERFACE: {"text-scaling-factor": ["d", 1.0]}}},
             {}, settings()),
            # A value of the wrong type is no answer.
            ({"settings": {APPEARANCE: {"color-scheme": ["s", "dark"]}}}, {}, settings()),
            ({"hang": True, "settings": {APPEARANCE: {"color-scheme": ["u", 1]}}}, {}, settings()),
        ]
        for config, env, expected in cases:
            with self.subTest(config=config, env=env):
                bus = SessionBus()
                try:
                    portal = FakePortal(bus, config)
                    try:
                        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address, **env})
                        self.assertEqual(self.wait_sent(app, 1), [expected])
                        portal.wait_line("read ReadOne org.freedesktop.appearance color-scheme")
                        portal.wait_line("read ReadOne org.gnome.desktop.interface text-scaling-factor")
                        # Well past the 200 ms a read may take.
                        time.sleep(0.6)
                        started = time.monotonic()
                        self.assertClosedCleanly(app, timeout=5)
                        self.assertLess(time.monotonic() - started, 5)
                        self.assertEqual(self.sent(app), [expected])
                    finally:
                        portal.stop()
                finally:
                    bus.stop()

    def test_a_portal_that_is_not_running_is_not_started(self):
        bus = self.bus()
        marker = os.path.join(bus.dir, "portal-started")
        bus.add_activatable_portal(marker)
        app = self.start({"DBUS_SESSION_BUS_ADDRESS": bus.address, "GTK_THEME": "Adwaita:dark"})
        self.assertEqual(self.wait_sent(app, 1), [settings(brightness="dark")])
        time.sleep(0.6)
        self.assertClosedCleanly(app)
        self.assertFalse(os.path.exists(marker), "the shell had the bus start the portal")
        self.assertEqual(len(self.sent(app)), 1)
        # The service file works: a call that allows starting does start it.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.ReadOne",
                        f"string:{APPEARANCE}", "string:color-scheme"],
                       env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus.address}, capture_output=True, timeout=30)
        harness.wait_for(lambda: os.path.exists(marker), 10, what="the service file to start its command")


if __name__ == "__main__":
    unittest.main()
