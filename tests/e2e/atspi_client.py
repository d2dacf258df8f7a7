"""An AT-SPI client, as a screen reader is one: pyatspi (libatspi) on the
accessibility bus of the session bus it is given. Run with Debian's
/usr/bin/python3, which has python3-pyatspi.

    atspi_client.py PID COMMANDS

COMMANDS is a JSON list; each command prints one JSON line with its outcome:
  {"do": "screen_reader", "on": true}      sets org.a11y.Status ScreenReaderEnabled (off: IsEnabled too)
  {"do": "wait_name", "name": N, "timeout": 10}  until the app (by PID) shows an object named N
  {"do": "wait_gone", "name": N, "timeout": 10}  until it shows none
  {"do": "wait_value", "name": N, "value": V, "timeout": 10}   until N's Value is V
  {"do": "wait_text", "name": N, "text": T, "timeout": 10}     until N's Text is T
  {"do": "wait_state", "name": N, "state": S, "timeout": 10}   until N has state S
  {"do": "dump"}                            the app's tree: name, role, states, interfaces, extents, ...
  {"do": "action", "name": N, "index": 0}   doAction on the object named N
  {"do": "set_value", "name": N, "value": V}
  {"do": "insert_text", "name": N, "offset": O, "text": T}
  {"do": "delete_text", "name": N, "start": S, "end": E}
  {"do": "grab_focus", "name": N}
  {"do": "pump", "seconds": S}              lets events come in
  {"do": "events"}                          the events seen so far (and forgets them)
Events are collected from the start for every kind a screen reader follows.
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib, Gio  # noqa: E402
import pyatspi  # noqa: E402

PID = int(sys.argv[1])
COMMANDS = json.loads(sys.argv[2])
EVENTS = []


def out(**fields):
    print(json.dumps(fields), flush=True)


def pump(seconds):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def safe(call, default=None):
    try:
        return call()
    except Exception:  # a defunct object, or one gone meanwhile
        return default


def on_event(event):
    source = event.source
    EVENTS.append({"type": event.type, "source": safe(lambda: source.name, ""),
                   "role": safe(lambda: source.getRoleName(), ""),
                   "detail1": event.detail1, "detail2": event.detail2,
                   "any_data": safe(lambda: str(event.any_data) if not hasattr(event.any_data, "name")
                                    else event.any_data.name, "")})


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = safe(lambda: desktop.getChildAtIndex(index))
        if app is not None and safe(lambda: app.get_process_id()) == PID:
            return app
    return None


def walk(node, depth=0):
    yield node, depth
    for index in range(safe(lambda: node.childCount, 0)):
        child = safe(lambda: node.getChildAtIndex(index))
        if child is not None:
            yield from walk(child, depth + 1)


def find(name):
    app = application()
    if app is None:
        return None
    for node, _ in walk(app):
        if safe(lambda: node.name) == name:
            return node
    return None


def wait(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        pump(0.05)
    return None


def describe(node, depth):
    interfaces = safe(lambda: list(node.get_interfaces()), [])
    entry = {"name": node.name, "role": node.getRoleName(), "depth": depth,
             "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
             "interfaces": interfaces, "description": node.description,
             "children": node.childCount, "attributes": sorted(safe(lambda: node.getAttributes(), []))}
    if "Component" in interfaces:
        component = node.queryComponent()
        entry["extents"] = list(component.getExtents(pyatspi.DESKTOP_COORDS))
        entry["window_extents"] = list(component.getExtents(pyatspi.WINDOW_COORDS))
    if "Action" in interfaces:
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    if "Text" in interfaces:
        text = node.queryText()
        entry["text"] = text.getText(0, -1)
        entry["caret"] = text.caretOffset
    if "Value" in interfaces:
        value = node.queryValue()
        entry["value"] = [value.currentValue, value.minimumValue, value.maximumValue]
    return entry


def screen_reader(on):
    """On: ScreenReaderEnabled, which the launcher follows with IsEnabled. Off: both,
    as a screen reader that quits leaves IsEnabled to whoever turns accessibility off."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in (["ScreenReaderEnabled"] if on else ["ScreenReaderEnabled", "IsEnabled"]):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", on))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)


def main():
    pyatspi.Registry.registerEventListener(
        on_event, "object:children-changed", "object:state-changed", "object:property-change",
        "object:text-changed", "object:text-caret-moved", "object:bounds-changed", "object:announcement",
        "window:activate", "window:deactivate", "focus:")
    # The app learns of the listeners asynchronously.
    pump(0.5)
    for command in COMMANDS:
        do = command["do"]
        if do == "screen_reader":
            screen_reader(command["on"])
            out(do=do, ok=True)
        elif do == "wait_name":
            out(do=do, ok=bool(wait(lambda: find(command["name"]), command.get("timeout", 10))))
        elif do == "wait_gone":
            out(do=do, ok=bool(wait(lambda: application() is not None and find(command["name"]) is None,
                                    command.get("timeout", 10))))
        elif do == "wait_value":
            out(do=do, ok=bool(wait(lambda: safe(lambda: find(command["name"]).queryValue().currentValue)
                                    == command["value"], command.get("timeout", 10))))
        elif do == "wait_text":
            out(do=do, ok=bool(wait(lambda: safe(lambda: find(command["name"]).queryText().getText(0, -1))
                                    == command["text"], command.get("timeout", 10))))
        elif do == "wait_state":
            def has_state():
                states = safe(lambda: find(command["name"]).getState().getStates(), [])
                return command["state"] in [pyatspi.stateToString(s) for s in states]
            out(do=do, ok=bool(wait(has_state, command.get("timeout", 10))))
        elif do == "dump":
            app = application()
            tree = [] if app is None else [describe(node, depth) for node, depth in walk(app)]
            out(do=do, ok=app is not None, tree=tree,
                toolkit=safe(lambda: [app.get_toolkit_name(), app.get_toolkit_version()]))
        elif do == "action":
            node = find(command["name"])
            out(do=do, ok=node is not None and bool(node.queryAction().doAction(command.get("index", 0))))
        elif do == "set_value":
            node = find(command["name"])
            if node is not None:
                node.queryValue().currentValue = command["value"]
            out(do=do, ok=node is not None)
        elif do == "insert_text":
            node = find(command["name"])
            text = command["text"]
            ok = node is not None and bool(node.queryEditableText().insertText(command["offset"], text,
                                                                              len(text.encode())))
            out(do=do, ok=ok)
        elif do == "delete_text":
            node = find(command["name"])
            ok = node is not None and bool(node.queryEditableText().deleteText(command["start"], command["end"]))
            out(do=do, ok=ok)
        elif do == "grab_focus":
            node = find(command["name"])
            out(do=do, ok=node is not None and bool(node.queryComponent().grabFocus()))
        elif do == "pump":
            pump(command["seconds"])
            out(do=do, ok=True)
        elif do == "events":
            pump(0.3)
            out(do=do, ok=True, events=list(EVENTS))
            EVENTS.clear()
        else:
            out(do=do, ok=False, error="unknown command")


main()
