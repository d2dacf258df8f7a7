"""Clipboard peers that speak real X (python-xlib), for the clipboard's end-to-end
tests: owners that are silent, slow, die midway, send in small pieces or only
Latin-1; requestors that vanish or forge requests; a small clipboard manager.

    python3 clipboard_peer.py MODE [options]      (DISPLAY names the server)

An owner prints "ready" once it owns the clipboard, then serves until killed
(or until it dies as told). A requestor prints one JSON line of what it saw and
exits. The manager prints "ready" once it owns CLIPBOARD_MANAGER, and "saved"
once it holds the text it was asked to keep.
"""

import argparse
import json
import os
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self):
        self.d = display.Display()
        self.window = self.d.screen().root.create_window(
            0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        atom = self.d.intern_atom
        self.CLIPBOARD = atom("CLIPBOARD")
        self.UTF8 = atom("UTF8_STRING")
        self.TARGETS = atom("TARGETS")
        self.INCR = atom("INCR")
        self.MULTIPLE = atom("MULTIPLE")
        self.ATOM_PAIR = atom("ATOM_PAIR")
        self.MANAGER = atom("CLIPBOARD_MANAGER")
        self.SAVE_TARGETS = atom("SAVE_TARGETS")
        self.PROPERTY = atom("PEER_PROPERTY")
        self.d.flush()

    def notify(self, request, prop):
        answer = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                       target=request.target, property=prop)
        request.requestor.send_event(answer, event_mask=0)
        self.d.flush()

    def own(self, selection):
        self.window.set_selection_owner(selection, X.CurrentTime)
        self.d.flush()
        if self.d.get_selection_owner(selection) != self.window:
            raise SystemExit("could not own the selection")

    def convert(self, selection, target, timeout=10.0):
        """Asks the owner of selection for target; gives (type, bytes) or None, following INCR."""
        self.window.delete_property(self.PROPERTY)
        self.window.convert_selection(selection, target, self.PROPERTY, X.CurrentTime)
        self.d.flush()
        notify = self.wait_for(lambda e: e.type == X.SelectionNotify and e.selection == selection, timeout)
        if notify is None or notify.property == X.NONE:
            return None
        prop = self.window.get_full_property(self.PROPERTY, X.AnyPropertyType, sizehint=1 << 24)
        self.window.delete_property(self.PROPERTY)
        self.d.flush()
        if prop is None:
            return None
        if prop.property_type != self.INCR:
            return prop.property_type, bytes(prop.value)
        pieces = []
        kind = None
        while True:
            new = self.wait_for(lambda e: e.type == X.PropertyNotify and e.window == self.window
                                and e.atom == self.PROPERTY and e.state == X.PropertyNewValue, timeout)
            if new is None:
                return None
            piece = self.window.get_full_property(self.PROPERTY, X.AnyPropertyType, sizehint=1 << 24)
            self.window.delete_property(self.PROPERTY)
            self.d.flush()
            if piece is None or len(piece.value) == 0:
                return kind, b"".join(pieces)
            kind = piece.property_type
            pieces.append(bytes(piece.value))

    def wait_for(self, match, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while self.d.pending_events():
                e = self.d.next_event()
                if match(e):
                    return e
            time.sleep(0.001)
        return None


def serve(args):
    """An owner: answers as told, or not at all."""
    peer = Peer()
    if args.size:
        data = (b"0123456789abcdef" * (args.size // 16 + 1))[:args.size]
        target_type = peer.UTF8
    elif args.latin1:
        data = args.text.encode("latin-1")
        target_type = Xatom.STRING
    else:
        data = args.text.encode()
        target_type = peer.UTF8
    offered = [peer.TARGETS, target_type]
    peer.own(peer.CLIPBOARD)
    say("ready")
    sending = None  # (requestor, property, offset, pieces sent) of an INCR answer
    while True:
        e = peer.d.next_event()
        if e.type == X.SelectionRequest:
            if args.silent:
                continue
            if args.delay:
                time.sleep(args.delay)
            prop = e.property if e.property != X.NONE else e.target
            if e.target == peer.TARGETS:
                e.requestor.change_property(prop, Xatom.ATOM, 32, offered)
            elif e.target == target_type:
                if args.piece:
                    # Announce INCR and send a piece each time the requestor deletes the property.
                    e.requestor.change_attributes(event_mask=X.PropertyChangeMask)
                    e.requestor.change_property(prop, peer.INCR, 32, [len(data)])
                    sending = [e.requestor, prop, 0, 0]
                else:
                    e.requestor.change_property(prop, target_type, 8, data)
            else:
                prop = X.NONE
            peer.notify(e, prop)
        elif e.type == X.PropertyNotify and sending and e.state == X.PropertyDelete \
                and e.window == sending[0] and e.atom == sending[1]:
            requestor, prop, offset, sent = sending
            if args.die_after is not None and sent == args.die_after:
                os._exit(0)  # mid-transfer, without a word: the window goes with the connection
            if args.stall_after is not None and sent == args.stall_after:
                continue  # alive, but sends nothing more
            piece = data[offset:offset + args.piece]
            requestor.change_property(prop, target_type, 8, piece)
            peer.d.flush()
            sending = None if not piece else [requestor, prop, offset + len(piece), sent + 1]
        elif e.type == X.SelectionClear:
            say("lost")


def vanish(args):
    """Requestors that ask the owner and destroy their window at once."""
    for _ in range(args.count):
        peer_window = Peer()
        peer_window.window.convert_selection(peer_window.CLIPBOARD, peer_window.UTF8, peer_window.PROPERTY,
                                             X.CurrentTime)
        peer_window.window.destroy()
        peer_window.d.flush()
        peer_window.d.close()
    say(json.dumps({"asked": args.count}))


def forge(args):
    """Requests sent straight to the owner's window in the name of windows that do not exist."""
    peer = Peer()
    owner = peer.d.get_selection_owner(peer.CLIPBOARD)
    missing = peer.d.create_resource_object("window", 0x1FFFFF00)
    for i in range(args.count):
        request = event.SelectionRequest(time=X.CurrentTime, owner=owner, requestor=missing,
                                         selection=peer.CLIPBOARD, target=peer.UTF8, property=peer.PROPERTY)
        owner.send_event(request, event_mask=0)
        # A MULTIPLE whose pairs cannot be read, too.
        request = event.SelectionRequest(time=X.CurrentTime, owner=owner, requestor=missing,
                                         selection=peer.CLIPBOARD, target=peer.MULTIPLE, property=peer.PROPERTY)
        owner.send_event(request, event_mask=0)
    peer.d.sync()
    say(json.dumps({"forged": args.count}))


def ask(args):
    """One requestor: the owner's answer for each target, as text (latin-1 for STRING) or atom names."""
    peer = Peer()
    seen = {}
    for name in args.targets:
        got = peer.convert(peer.CLIPBOARD, peer.d.intern_atom(name))
        if got is None:
            seen[name] = None
        elif got[0] == Xatom.ATOM:
            values = [int.from_bytes(got[1][i:i + 4], sys.byteorder) for i in range(0, len(got[1]), 4)]
            seen[name] = sorted(peer.d.get_atom_name(v) for v in values)
        else:
            seen[name] = {"type": peer.d.get_atom_name(got[0]), "latin1": got[1].decode("latin-1")}
    say(json.dumps(seen))


def multiple(args):
    """A MULTIPLE request for the given targets: what each pair's property held, None where refused."""
    peer = Peer()
    pairs = []
    props = []
    for i, name in enumerate(args.targets):
        prop = peer.d.intern_atom(f"PEER_MULTIPLE_{i}")
        peer.window.delete_property(prop)
        pairs += [peer.d.intern_atom(name), prop]
        props.append(prop)
    peer.window.change_property(peer.PROPERTY, peer.ATOM_PAIR, 32, pairs)
    peer.window.convert_selection(peer.CLIPBOARD, peer.MULTIPLE, peer.PROPERTY, X.CurrentTime)
    peer.d.flush()
    notify = peer.wait_for(lambda e: e.type == X.SelectionNotify, 10)
    result = {"answered": notify is not None and notify.property != X.NONE}
    written = peer.window.get_full_property(peer.PROPERTY, peer.ATOM_PAIR)
    answered_pairs = list(written.value) if written else []
    for i, name in enumerate(args.targets):
        kept = len(answered_pairs) > 2 * i + 1 and answered_pairs[2 * i + 1] != X.NONE
        value = peer.window.get_full_property(props[i], X.AnyPropertyType) if kept else None
        result[name] = bytes(value.value).decode("latin-1") if value else None
    say(json.dumps(result))


def manager(args):
    """A clipboard manager: keeps the owner's text when asked through SAVE_TARGETS, then serves it."""
    peer = Peer()
    peer.own(peer.MANAGER)
    say("ready")
    kept = None
    while True:
        e = peer.d.next_event()
        if e.type != X.SelectionRequest:
            continue
        if e.selection == peer.MANAGER and e.target == peer.SAVE_TARGETS:
            if args.silent:
                continue
            got = peer.convert(peer.CLIPBOARD, peer.UTF8)
            if got is not None:
                kept = got[1]
            peer.notify(e, e.property if got is not None else X.NONE)
            if kept is not None:
                peer.own(peer.CLIPBOARD)
                say("saved")
        elif e.selection == peer.CLIPBOARD and kept is not None and e.target in (peer.UTF8, peer.TARGETS):
            prop = e.property if e.property != X.NONE else e.target
            if e.target == peer.TARGETS:
                e.requestor.change_property(prop, Xatom.ATOM, 32, [peer.TARGETS, peer.UTF8])
            else:
                e.requestor.change_property(prop, peer.UTF8, 8, kept)
            peer.notify(e, prop)
        else:
            peer.notify(e, X.NONE)


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    owner = modes.add_parser("own")
    owner.add_argument("--text", default="")
    owner.add_argument("--size", type=int, default=0, help="offer this many bytes of ASCII instead of --text")
    owner.add_argument("--latin1", action="store_true", help="offer STRING only, in ISO 8859-1")
    owner.add_argument("--silent", action="store_true", help="never answer")
    owner.add_argument("--delay", type=float, default=0, help="seconds before each answer")
    owner.add_argument("--piece", type=int, default=0, help="answer by INCR in pieces of this many bytes")
    owner.add_argument("--die-after", type=int, default=None, help="exit after sending this many pieces")
    owner.add_argument("--stall-after", type=int, default=None, help="send nothing more after this many pieces")
    owner.set_defaults(run=serve)
    vanishing = modes.add_parser("vanish")
    vanishing.add_argument("--count", type=int, default=10)
    vanishing.set_defaults(run=vanish)
    forging = modes.add_parser("forge")
    forging.add_argument("--count", type=int, default=10)
    forging.set_defaults(run=forge)
    asking = modes.add_parser("ask")
    asking.add_argument("targets", nargs="+")
    asking.set_defaults(run=ask)
    many = modes.add_parser("multiple")
    many.add_argument("targets", nargs="+")
    many.set_defaults(run=multiple)
    managing = modes.add_parser("manager")
    managing.add_argument("--silent", action="store_true", help="never answer SAVE_TARGETS")
    managing.set_defaults(run=manager)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
