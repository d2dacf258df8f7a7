"""A stand-in for the XDG desktop portal's Settings interface, for the settings tests.

Run on a private session bus (DBUS_SESSION_BUS_ADDRESS) as
    python3 fake_portal.py CONFIG_JSON
where the JSON object may hold:
  "settings": {"NAMESPACE": {"KEY": [SIGNATURE, VALUE]}}   the settings it holds
  "version": 2      1: the interface before ReadOne, which has Read alone
  "hang": false     true: never answer a read (the caller's time-out decides)
  "delay_ms": 0     how long to hold each answer back
It prints "ready" once it owns org.freedesktop.portal.Desktop, then reads
commands from standard input, one JSON array a line:
  ["change", NAMESPACE, KEY, SIGNATURE, VALUE]   set the value, emit SettingChanged
Each read it answers is printed as "read METHOD NAMESPACE KEY".
"""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.portal.Settings"
TYPES = {"u": dbus.UInt32, "i": dbus.Int32, "d": dbus.Double, "s": dbus.String, "b": dbus.Boolean}


def typed(signature, value, variant_level=0):
    return TYPES[signature](value, variant_level=variant_level)


class Settings(dbus.service.Object):
    def __init__(self, bus, config):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.settings = config.get("settings", {})
        self.hang = config.get("hang", False)
        self.delay_ms = config.get("delay_ms", 0)
        self.held = []  # unanswered calls, kept so that they are never answered

    def lookup(self, namespace, key):
        try:
            return self.settings[namespace][key]
        except KeyError:
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")

    def answer(self, method, namespace, key, ok, err, variant_level):
        print(f"read {method} {namespace} {key}", flush=True)
        if self.hang:
            self.held.append((ok, err))
            return
        if self.delay_ms:
            GLib.timeout_add(self.delay_ms, lambda: self.reply(namespace, key, ok, err, variant_level) and False)
        else:
            self.reply(namespace, key, ok, err, variant_level)

    def reply(self, namespace, key, ok, err, variant_level):
        try:
            signature, value = self.lookup(namespace, key)
        except dbus.exceptions.DBusException as error:
            err(error)
            return
        ok(typed(signature, value, variant_level))

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Read(self, namespace, key, ok, err):
        # Read answers a variant that holds the value's variant.
        self.answer("Read", namespace, key, ok, err, variant_level=2)

    @dbus.service.signal(INTERFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def change(self, namespace, key, signature, value):
        self.settings.setdefault(namespace, {})[key] = [signature, value]
        self.SettingChanged(namespace, key, typed(signature, value, variant_level=1))


class SettingsWithReadOne(Settings):
    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def ReadOne(self, namespace, key, ok, err):
        self.answer("ReadOne", namespace, key, ok, err, variant_level=1)


def main():
    config = json.loads(sys.argv[1])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = (SettingsWithReadOne if config.get("version", 2) >= 2 else Settings)(bus, config)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command = json.loads(line)
        if command[0] == "change":
            portal.change(*command[1:])
        print("done " + command[0], flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
