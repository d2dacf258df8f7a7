"""Standard output as the real executable writes it: text from the other side cut
to a sane length, and a pipe that nobody reads, which must never stop the window."""

import re
import subprocess
import threading
import time

import harness

NUMBERED = re.compile(r"^tarnwick: no handler found for channel tarnwick_test/(\d+)/")


def unknown_channel(name):
    """A message on a channel the shell has no handler for: it writes one line naming the channel."""
    return {"send": {"channel": name, "response": False}}


class Output(harness.TestCase):
    def test_foreign_names_are_cut_to_two_hundred_characters(self):
        long_method = "m" * 100000
        app = self.start_app({"steps": [
            unknown_channel("tarnwick_test/" + "\u00e9" * 1000),
            {"send": {"channel": "flutter/platform", "id": "call", "json": {"method": long_method, "args": None}}},
            {"wait": {"call": "response", "id": "call"}},
        ]})
        app.wait_trace("response", id="call")
        channel = app.wait_stdout("no handler found for channel")
        self.assertEqual(channel, "tarnwick: no handler found for channel tarnwick_test/" + "\u00e9" * 186 +
                         "... (cut, 2014 bytes in all)")
        method = app.wait_stdout("no method handler registered")
        self.assertEqual(method, "tarnwick: no method handler registered for method '" + "m" * 200 +
                         "... (cut, 100000 bytes in all)' on channel 'flutter/platform'")
        self.assertClosedCleanly(app)

    def test_a_pipe_that_nobody_reads_never_stops_the_window(self):
        # About 1.7 MB of lines: far beyond the pipe (64 KiB) and the queue of lines
        # waiting for it (1 MiB), so some are lost and counted.
        count = 8000
        filler = "n" * 180
        app = harness.App(self.display, {"steps": [
            {"frame": [0, 0, 0]},
            *[unknown_channel(f"tarnwick_test/{i}/{filler}") for i in range(count)],
            {"send": {"channel": "flutter/platform", "id": "flooded",
                      "json": {"method": "Clipboard.hasStrings", "args": None}}},
            {"wait": {"call": "FlutterEngineSendPointerEvent", "timeout_ms": 60000}},
            {"frame": [0, 255, 0]},
            {"wait": {"call": "FlutterEngineSendPointerEvent", "count": 2, "timeout_ms": 60000}},
            unknown_channel("tarnwick_test/after the reader came"),
        ]})
        app.start(stdout=subprocess.PIPE)
        # Cleanups run last first: the run ends, so a reader still waiting gets the end of the pipe, then it closes.
        self.addCleanup(app.process.stdout.close)
        self.addCleanup(app.cleanup)

        # While nothing reads the pipe, the main loop still answers, takes input and draws.
        app.wait_trace("response", id="flooded", timeout=60)
        app.mousemove(200, 100)
        app.wait_trace("FlutterEngineSendPointerEvent", timeout=5)
        frame = app.wait_trace("frame", predicate=lambda line: line["g"] == 255, timeout=5)
        self.assertTrue(frame["present"], frame)

        # A reader arrives: what was kept comes in order, then the count of what was lost.
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: app.process.stdout.read1(65536), b"")),
                                  daemon=True)
        reader.start()
        harness.wait_for(lambda: b"lines were not written" in b"".join(chunks), timeout=10,
                         what="the count of the lines lost")
        app.mousemove(300, 100)
        harness.wait_for(lambda: b"after the reader came" in b"".join(chunks), timeout=10,
                         what="the line written once the reader came")
        asked = time.monotonic()
        self.assertEqual(app.close(timeout=20), 0)
        self.assertLess(time.monotonic() - asked, 10)
        reader.join(10)
        lines = b"".join(chunks).decode().splitlines()

        numbers = [int(match.group(1)) for match in map(NUMBERED.match, lines) if match]
        self.assertEqual(numbers, sorted(numbers), "lines out of order")
        kept = len(numbers)
        self.assertGreater(kept, 1000)
        self.assertLess(kept, count)
        reports = [line for line in lines if "lines were not written" in line]
        self.assertEqual(len(reports), 1, reports)
        lost = int(re.match(r"tarnwick: WARNING (\d+) lines were not written: standard output did not take them$",
                            reports[0]).group(1))
        # The lost lines are the flood's end and, perhaps, lines written while the pipe was still full.
        self.assertGreaterEqual(kept + lost, count)
        # What came once the pipe was read again is there, after the count, and the close is the last line.
        self.assertEqual(lines[-2:], ["tarnwick: no handler found for channel tarnwick_test/after the reader came",
                                      "tarnwick: closing application"])
        self.assertLess(lines.index(reports[0]), len(lines) - 2)


if __name__ == "__main__":
    harness.main()
