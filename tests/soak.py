"""Soak: the real executable under mixed traffic for a long run, watched for growth.

    python3 tests/soak.py BUNDLE [--seconds 600] [--interval 30] [--limit-mib 8]

For the whole run the stand-in draws frames and calls the system channels (clipboard,
text editing, cursor, navigation) from its script, while real X input reaches the
window: pointer moves, clicks, scrolls, key presses and typed text, and a resize every
few seconds. Every interval the process's resident memory, threads and open file
descriptors are printed, taken with the window back at its first size. The run fails when the window dies, when it does not close
cleanly, or when the resident memory at the end exceeds the memory at the fifth of the
run (2 minutes of 10) by more than the limit: what has not settled by then is growth.

`make soak` runs it for ten minutes; SOAK_SECONDS=60 makes a quick try.
"""

import argparse
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "e2e"))
import harness  # noqa: E402

# One pass of the stand-in's script, about every 50 ms: a frame and a call on each
# kind of channel the framework uses, answered by the shell.
PASS_MS = 50


def call(method, args=None):
    return {"method": method, "args": args}


def send(channel, payload):
    return {"send": {"channel": channel, **payload}}


def std_string(text):
    data = text.encode()
    return bytes([0x07, len(data)]) + data


def cursor_request(kind):
    """"activateSystemCursor" {"kind": kind} in the standard method format."""
    arguments = bytes([0x0D, 1]) + std_string("kind") + std_string(kind)
    return (std_string("activateSystemCursor") + arguments).hex()


def script(seconds):
    passes = int(seconds * 1000 / PASS_MS) + 200
    text_state = {"text": "soak 😀 text", "selectionBase": 4, "selectionExtent": 4, "selectionAffinity": "x"}
    one_pass = [
        {"frame": [random.randrange(256), 128, 64]},
        send("flutter/platform", {"json": call("Clipboard.setData", {"text": "soak ü😀 " * 50})}),
        send("flutter/platform", {"json": call("Clipboard.getData", "text/plain")}),
        send("flutter/platform", {"json": call("Clipboard.hasStrings", "text/plain")}),
        # The typed text would grow for the whole run; each pass puts the field back.
        send("flutter/textinput", {"json": call("TextInput.setEditingState", text_state)}),
        send("flutter/textinput", {"json": call("TextInput.setCaretRect", {"x": 1, "y": 2})}),
        send("flutter/mousecursor", {"hex": cursor_request("click")}),
        send("flutter/mousecursor", {"hex": cursor_request("text")}),
        send("flutter/navigation", {"json": call("routeUpdated", {"routeName": "/soak"})}),
        {"sleep_ms": PASS_MS},
    ]
    return {"steps": [
        send("flutter/textinput", {"json": call("TextInput.setClient", [1, {"inputAction": "TextInputAction.done"}])}),
        {"repeat": {"count": passes, "steps": one_pass}},
    ]}


def sample(pid):
    """(resident KiB, threads, open descriptors) of the process."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return int(fields["VmRSS"][0]), int(fields["Threads"][0]), len(os.listdir(f"/proc/{pid}/fd"))


def drive(app, display, width, height, step):
    """One round of real input: the pointer, a button, the wheel, keys or a resize."""
    action = step % 10
    if action in (0, 1, 2, 3):
        app.mousemove(random.randrange(10, width - 10), random.randrange(10, height - 10))
    elif action == 4:
        display.click(1)
    elif action == 5:
        display.click(random.choice((4, 5)))
    elif action == 6:
        display.key(random.choice(("a", "shift+b", "Home", "End", "Return", "BackSpace")))
    elif action == 7:
        display.type("xé", delay_ms=20)
    elif action == 8 and step % 100 == 8:
        width, height = random.choice(((800, 600), (1000, 700), (640, 480)))
        app.resize(width, height)
    return width, height


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bundle")
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--interval", type=float, default=30)
    parser.add_argument("--limit-mib", type=float, default=8)
    options = parser.parse_args()
    harness.BUNDLE = os.path.abspath(options.bundle)
    baseline_at = options.seconds / 5

    display = harness.Display().start()
    # No trace file: over ten minutes it would only fill the disk. A fixed mmap
    # threshold hands every large block back when it is freed (the window's buffers
    # after a resize); glibc's moving one would keep them, and the figure would
    # jump by megabytes with no growth behind it.
    app = harness.App(display, script(options.seconds),
                      env={"TARNWICK_STANDIN_TRACE": None, "MALLOC_MMAP_THRESHOLD_": "131072"})
    failure = None
    try:
        app.start()
        app.window(timeout=30)
        app.focus()
        started = time.monotonic()
        samples = []
        next_sample = started
        width, height, step = 800, 600, 0
        while True:
            now = time.monotonic()
            if not app.running():
                failure = f"the window died after {now - started:.0f} s\n{app.report()}"
                break
            if now >= next_sample:
                # The window's buffers follow its size: every sample is taken at the first size.
                if (width, height) != (800, 600):
                    width, height = 800, 600
                    app.resize(width, height)
                    time.sleep(1)
                rss, threads, fds = sample(app.pid)
                samples.append((now - started, rss))
                print(f"soak: {now - started:6.0f} s  rss {rss / 1024:7.1f} MiB  threads {threads:3d}  fds {fds:3d}",
                      flush=True)
                next_sample += options.interval
            if now - started >= options.seconds:
                break
            width, height = drive(app, display, width, height, step)
            step += 1
            time.sleep(0.02)

        if failure is None:
            baseline = min(samples, key=lambda s: abs(s[0] - baseline_at))
            final = samples[-1]
            grown_mib = (final[1] - baseline[1]) / 1024
            print(f"soak: rss {final[1] / 1024:.1f} MiB at {final[0]:.0f} s against {baseline[1] / 1024:.1f} MiB "
                  f"at {baseline[0]:.0f} s: {grown_mib:+.1f} MiB (limit {options.limit_mib:g})", flush=True)
            if grown_mib > options.limit_mib:
                failure = f"resident memory grew by {grown_mib:.1f} MiB"
            status = app.close(timeout=30)
            if status != 0:
                failure = f"exit status {status} after the close\n{app.report()}"
    finally:
        app.cleanup()
        display.stop()
    if failure:
        print(f"soak: FAILED: {failure}", flush=True)
        return 1
    print("soak: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
