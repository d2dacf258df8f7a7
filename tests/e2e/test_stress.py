"""Stress end to end, bounded in count and time: many threads sending to the Dart side
while the engine floods the shell, the window closed while threads still send, and the
clipboard in a thousand rounds against xclip.

Each test prints its figures (messages per second, rounds) on standard error.
Under a sanitizer build the senders' and the flood's counts are cut (see SCALE): the
sanitizers look for races and faults in the same paths, and the full counts would
only cost minutes. The clipboard rounds are cheap and keep their count.
"""

import collections
import json
import os
import sys
import time

import harness

SENDERS = 8


SCALE = 10 if harness.instrumented() else 1


def figure(text):
    print(f"stress: {text}", file=sys.stderr, flush=True)


def call(method, args=None):
    return {"method": method, "args": args}


class Stress(harness.TestCase):
    def start_stress(self, steps, replies=()):
        return self.start_app({
            "replies": [{"channel": f"tarnwick_stress/dart/{t}", "json": [t]} for t in range(SENDERS)] + list(replies),
            "steps": steps,
        }, executable="stress_app")

    def test_senders_and_a_flood_meet_one_for_one(self):
        per_thread = 10000 // SCALE
        flood = 100000 // SCALE
        echoed = "ü😀"
        channels = ["tarnwick_stress/sync", "tarnwick_stress/async", "tarnwick_stress/basic"]
        payload = call("echo", echoed)
        app = self.start_stress([{"parallel": [
            [{"send": {"channel": "tarnwick_stress/control", "id": "send",
                       "json": call("send", {"threads": SENDERS, "count": per_thread})}},
             {"wait": {"call": "response", "id": "send", "timeout_ms": 240000}}],
            [{"flood": {"count": flood, "channels": channels, "threads": 4, "json": payload,
                        "timeout_ms": 240000}}],
        ]}])
        sent = json.loads(app.wait_trace("response", id="send", timeout=250)["text"])[0]
        flooded = app.wait_trace("flood", timeout=250)
        self.assertClosedCleanly(app, timeout=60)

        # The senders: every call answered with its own thread's answer, no error.
        self.assertEqual(sent["errors"], 0, sent["first_error"])
        self.assertEqual(sent["messages"], SENDERS * per_thread // 2)
        self.assertEqual(sent["calls"], SENDERS * per_thread // 2)
        self.assertEqual(sent["replies"], sent["calls"])
        self.assertEqual(sent["wrong"], 0)

        # Every message reached the engine once, each thread's in the order sent.
        received = collections.defaultdict(list)
        for line in app.trace("FlutterEngineSendPlatformMessage", channel="tarnwick_stress/messages"):
            thread, number = line["text"].split(":")
            received[int(thread)].append(int(number))
        for t in range(SENDERS):
            self.assertEqual(received[t], list(range(0, per_thread, 2)), f"messages of thread {t}")
        calls = [line for line in app.trace("FlutterEngineSendPlatformMessage")
                 if line["channel"].startswith("tarnwick_stress/dart/")]
        self.assertEqual(len(calls), sent["calls"])
        self.assertTrue(all(line["response_handle"] for line in calls))
        answers = [line for line in app.trace("reply") if line["channel"].startswith("tarnwick_stress/dart/")]
        self.assertEqual(len(answers), sent["calls"])

        # The flood: every message answered once, never from inside the engine's delivery,
        # each with the echo of its own channel.
        self.assertEqual((flooded["sent"], flooded["responses"], flooded["duplicates"], flooded["missing"],
                          flooded["in_callback"], flooded["timed_out"]), (flood, flood, 0, 0, 0, False), flooded)
        responses = [line for line in app.trace("FlutterEngineSendPlatformMessageResponse") if line["channel"] in channels]
        self.assertEqual(len(responses), flood)
        self.assertFalse(any(line["in_callback"] for line in responses))
        expected = {"tarnwick_stress/sync": [echoed], "tarnwick_stress/async": [echoed], "tarnwick_stress/basic": payload}
        wrong = [line for line in responses if json.loads(line["text"]) != expected[line["channel"]]]
        self.assertEqual(wrong, [])
        shutdown = app.trace("FlutterEngineShutdown")[0]
        self.assertEqual((shutdown["unanswered_messages"], shutdown["unreleased_response_handles"]), (0, 0), shutdown)

        figure(f"{sent['messages'] + sent['calls']} sends from {SENDERS} threads in {sent['elapsed_us'] / 1e6:.2f} s "
               f"({(sent['messages'] + sent['calls']) / (sent['elapsed_us'] / 1e6):.0f}/s), replies lost 0; "
               f"flood of {flood} in {flooded['elapsed_us'] / 1e6:.2f} s "
               f"({flood / (flooded['elapsed_us'] / 1e6):.0f}/s), responses lost 0")

    def test_closing_while_threads_send_ends_every_sender_with_an_error(self):
        app = self.start_stress([
            {"send": {"channel": "tarnwick_stress/control", "id": "endless",
                      "json": call("sendUntilClosed", {"threads": SENDERS})}},
        ])
        app.wait_trace("response", id="endless")
        # Well under way: every thread has sent a few messages.
        for t in range(SENDERS):
            app.wait_trace("FlutterEngineSendPlatformMessage", channel="tarnwick_stress/messages",
                           predicate=lambda line, t=t: line["text"].startswith(f"{t}:"), count=5, timeout=30)
        asked = time.monotonic()
        app.request_close()
        self.assertEqual(app.wait(30), 0, app.report())
        figure(f"closed with {SENDERS} threads sending: exit after {time.monotonic() - asked:.2f} s")

        lines = app.lines()
        self.assertIn("tarnwick: closing application", lines)
        self.assertEqual(lines[-1], f"tarnwick: stress_app: {SENDERS} of {SENDERS} senders stopped", app.report())
        endings = [line for line in lines if line.startswith("tarnwick: stress_app: sender ")]
        self.assertEqual(len(endings), SENDERS, app.report())
        for ending in endings:
            self.assertIn("(engine not running)", ending)
        # No message reached the engine after its shutdown.
        trace = app.trace()
        shutdown = next(i for i, line in enumerate(trace) if line["call"] == "FlutterEngineShutdown")
        self.assertFalse([line for line in trace[shutdown + 1:] if "Message" in line["call"]])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


class SteadyTraffic(harness.TestCase):
    ROUNDS = 20000
    TEXT = "x" * 4096

    def test_a_second_round_of_the_same_traffic_does_not_grow_the_process(self):
        # Measured without a trace file: the stand-in then writes nothing, and what
        # grows is what the process keeps of each message, shell and stand-in alike.
        if SCALE != 1:
            self.skipTest("a sanitizer's own bookkeeping grows the process")

        def traffic(round, total):
            return [
                # Paced, so that the figure is what stays, not a queue of thousands at once.
                {"repeat": {"count": self.ROUNDS // 50, "steps": [
                    {"repeat": {"count": 50, "steps": [
                        {"send": {"channel": "flutter/platform", "id": "get",
                                  "json": call("Clipboard.getData", "text/plain")}}]}},
                    {"sleep_ms": 2}]}},
                {"wait": {"call": "response", "id": "get", "count": total, "timeout_ms": 120000}},
                # An unknown channel: its line on standard output tells the test the round is over.
                {"send": {"channel": f"tarnwick_test/round {round} done", "response": False}},
            ]
        app = self.start_app({"steps": [
            {"send": {"channel": "flutter/platform", "id": "set",
                      "json": call("Clipboard.setData", {"text": self.TEXT})}},
            *traffic(1, self.ROUNDS),
            {"wait": {"call": "FlutterEngineSendPointerEvent", "timeout_ms": 120000}},
            *traffic(2, 2 * self.ROUNDS),
        ]}, env={"TARNWICK_STANDIN_TRACE": None})
        app.wait_stdout("round 1 done", timeout=130)
        after_first = rss_kib(app.pid)
        app.mousemove(10, 10)
        app.wait_stdout("round 2 done", timeout=130)
        after_second = rss_kib(app.pid)
        figure(f"RSS after {self.ROUNDS} answers of 4 KiB: {after_first} KiB, after {self.ROUNDS} more: "
               f"{after_second} KiB")
        # Each answer kept would cost at least its 4 KiB: 80 MiB a round. Half of that
        # leaves room for what the allocator keeps of a busy moment.
        self.assertLess(after_second - after_first, 40 * 1024)
        self.assertClosedCleanly(app)


class ClipboardRounds(harness.TestCase):
    ROUNDS = 1000

    def test_a_thousand_set_and_get_pairs_while_xclip_reads(self):
        rounds = self.ROUNDS
        texts = [f"round {i} ü😀" for i in range(rounds)]
        steps = []
        for i, text in enumerate(texts):
            steps.append({"send": {"channel": "flutter/platform", "id": f"set{i}",
                                   "json": call("Clipboard.setData", {"text": text})}})
            steps.append({"send": {"channel": "flutter/platform", "id": f"get{i}",
                                   "json": call("Clipboard.getData", "text/plain")}})
        steps.append({"wait": {"call": "response", "id": f"get{rounds - 1}", "timeout_ms": 120000}})
        app = self.start_app({"steps": steps})
        clipboard = self.clipboard()

        # xclip, the other application, reads while the app keeps changing its text.
        seen, started = [], time.monotonic()
        while not app.trace("response", id=f"get{rounds - 1}") and time.monotonic() - started < 120:
            seen.append(clipboard.get())
        elapsed = time.monotonic() - started
        app.wait_trace("response", id=f"get{rounds - 1}", timeout=10)

        answers = {line["id"]: json.loads(line["text"]) for line in app.trace("response")}
        for i, text in enumerate(texts):
            self.assertEqual(answers[f"set{i}"], [None], i)
            self.assertEqual(answers[f"get{i}"], [{"text": text}], i)
        self.assertFalse([text for text in seen if text is not None and text not in texts], "xclip read a wrong text")
        self.assertEqual(clipboard.get(), texts[-1])
        figure(f"{rounds} clipboard set/get pairs in {elapsed:.2f} s with {len(seen)} xclip reads beside them")
        self.assertClosedCleanly(app)

    def test_a_thousand_reads_of_what_xclip_owns(self):
        rounds = self.ROUNDS
        clipboard = self.clipboard()
        owned = "owned by xclip ✓ 😀"
        clipboard.set(owned)
        steps = [{"send": {"channel": "flutter/platform", "id": f"get{i}",
                           "json": call("Clipboard.getData", "text/plain")}} for i in range(rounds)]
        steps.append({"wait": {"call": "response", "id": f"get{rounds - 1}", "timeout_ms": 120000}})
        started = time.monotonic()
        app = self.start_app({"steps": steps})
        app.wait_trace("response", id=f"get{rounds - 1}", timeout=130)
        answers = [json.loads(line["text"]) for line in app.trace("response")]
        self.assertEqual(answers, [[{"text": owned}]] * rounds)
        figure(f"{rounds} reads of xclip's clipboard in {time.monotonic() - started:.2f} s")
        self.assertClosedCleanly(app)


if __name__ == "__main__":
    harness.main()
