"""A handler's exception as a user's app has it: the built executable (the test app of the
messenger, a plugin on a JSON method channel) with the engine stand-in under a private X server.

The stand-in calls, every 3 ms and one after the other, a main-thread handler that throws
("throw") and one that returns an error ("askOnMain" without a channel name). Each call's
main-thread time runs from the stand-in's `FlutterEngineRunTask` line that delivers it to the
`FlutterEngineSendPlatformMessageResponse` line of its answer: the handler, the exception or the
error, the line it writes, the answer's envelope and the rest of the main loop's pass. The
handler that returns an error is the floor, measured in the same run. The first exception of
each run is shown on its own: it meets the unwinder cold, and was where the stack trace used to
be named before the call was answered.

    python3 bench/exception_roundtrip_bench.py BUILD_DIR

Prints medians, 99th percentiles and the ratio; the targets are printed beside them, not enforced.
"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "common"))
import harness  # noqa: E402
from stand_in_trace import message_times, percentile  # noqa: E402

RUNS = 3
CALLS = 200  # of each kind, per run
WARM_UP = 10  # errors before the first exception, and calls of each kind after it not counted

CHANNEL = "tarnwick_test/messenger"
THROW = {"method": "throw", "args": None}
ERROR = {"method": "askOnMain", "args": None}


def call_steps(ping, method_call):
    return [{"sleep_ms": 3},
            {"send": {"channel": CHANNEL, "json": method_call, "id": ping}},
            {"wait": {"call": "response", "id": ping, "timeout_ms": 5000}}]


def script():
    steps = [{"sleep_ms": 200}]
    # The codec, the log and the messenger warm, but no exception thrown yet.
    for i in range(WARM_UP):
        steps += call_steps(f"warm{i}", ERROR)
    steps += call_steps("first0", THROW)
    for i in range(WARM_UP + CALLS):
        steps += call_steps(f"throw{i}", THROW) + call_steps(f"error{i}", ERROR)
    return {"steps": steps}


def run_samples(display, bundle):
    app = harness.App(display, script(), executable="messenger_app", bundle=bundle).start()
    try:
        app.wait_trace("response", id=f"error{WARM_UP + CALLS - 1}", timeout=120)
        app.close()
        trace = app.trace()
    finally:
        app.cleanup()
    _, task_run, answered = message_times(trace)
    for ping in ["first0"] + [f"{kind}{i}" for kind in ("throw", "error") for i in range(WARM_UP + CALLS)]:
        if ping not in answered:
            raise harness.HarnessError(f"call {ping} got no answer")
    figures = {"first": [answered["first0"] - task_run["first0"]]}
    for kind in ("throw", "error"):
        figures[kind] = [answered[f"{kind}{i}"] - task_run[f"{kind}{i}"] for i in range(WARM_UP, WARM_UP + CALLS)]
    return figures


def main():
    if len(sys.argv) != 2:
        print("usage: exception_roundtrip_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    bundle = os.path.join(os.path.abspath(sys.argv[1]), "bundle")
    display = harness.Display().start()
    samples = {"first": [], "throw": [], "error": []}
    try:
        for _ in range(RUNS):
            for kind, values in run_samples(display, bundle).items():
                samples[kind] += values
    finally:
        display.stop()

    median = {kind: statistics.median(values) for kind, values in samples.items()}
    p99 = {kind: percentile(values, 0.99) for kind, values in samples.items()}
    print(f"exception roundtrip: {RUNS} runs of {CALLS} calls of each kind at a 3 ms cadence, "
          f"delivery task to answer")
    print(f"exception roundtrip: handler that returns an error: median {median['error']:.1f} us, "
          f"p99 {p99['error']:.1f} us")
    print(f"exception roundtrip: handler that throws: median {median['throw']:.1f} us, p99 {p99['throw']:.1f} us "
          f"(target <= 1000 us)")
    print("exception roundtrip: first exception of a run: "
          + ", ".join(f"{value:.1f} us" for value in samples["first"]) + " (target <= 1000 us)")
    print(f"exception roundtrip: ratio {median['throw'] / median['error']:.2f} of the handler that returns an error "
          f"(target <= 10.00); first exception {median['first'] / median['error']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
