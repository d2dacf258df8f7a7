"""The platform-message round trip as a user's app has it: the built executable with the engine
stand-in under a private X server, against floors measured in the same run.

A stand-in thread sends a ping every 3 ms (it sleeps 3 ms, sends, and waits for the answer),
alternately to a handler on the main thread ("SystemSound.play" on "flutter/platform") and to a
handler on a thread of its own ("ping" on the test app's "tarnwick_test/ping"). A round trip runs
from the stand-in's `posted` line to its `FlutterEngineSendPlatformMessageResponse` line in the
trace: from the moment the engine sends until the answer reaches it. The floors:

- one wake-up of a GLFW main thread that has slept 3 ms: a second thread sleeps 3 ms, posts an
  empty event and spins until the main thread has seen it;
- two condition-variable hand-offs between threads that have slept 3 ms, the most a handler on a
  thread of its own may add to the main-thread round trip;
- for reference, one wake-up of a main thread that waits as the shell does, on its X connection
  and an eventfd (cheaper than GLFW's own, which drains a pipe and asks the X queue twice on every
  wake-up): the ratio against it shows what the shell adds beyond its own wake-up.

    python3 bench/roundtrip_bench.py BUILD_DIR

The floors and the shell take turns, RUNS times, so that a slow moment of the machine costs all
of them alike. Prints medians, 99th percentiles and ratios; the targets are printed beside them,
not enforced.
"""

import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "common"))
import harness  # noqa: E402
from stand_in_trace import message_times, percentile  # noqa: E402

RUNS = 3
PINGS = 300  # of each kind, per run
WARM_UP = 20  # pings of each kind sent first and not counted

MAIN = ("flutter/platform", {"method": "SystemSound.play", "args": "SystemSoundType.click"})
OWN = ("tarnwick_test/ping", {"method": "ping", "args": None})


def build_floor(directory):
    floor = os.path.join(directory, "roundtrip_bench_floor")
    subprocess.run(["cc", "-O2", os.path.join(HERE, "roundtrip_bench_floor.c"), "-lglfw", "-lX11", "-lpthread", "-o", floor],
                   check=True)
    return floor


def floor_samples(display, floor, kind):
    done = subprocess.run([floor, kind, str(PINGS)], env=display.env(), capture_output=True, timeout=120,
                          check=True)
    return [float(line) for line in done.stdout.split()]


def ping_script():
    steps = [{"sleep_ms": 200}]
    for i in range(WARM_UP + PINGS):
        for prefix, (channel, call) in (("main", MAIN), ("own", OWN)):
            ping = f"{prefix}{i}"
            steps += [{"sleep_ms": 3},
                      {"send": {"channel": channel, "json": call, "id": ping}},
                      {"wait": {"call": "response", "id": ping, "timeout_ms": 5000}}]
    return {"steps": steps}


def shell_samples(display, bundle):
    """Per kind of handler: the round trips, and for the main thread the two halves of each."""
    app = harness.App(display, ping_script(), executable="ping_app", bundle=bundle).start()
    try:
        app.wait_trace("response", id=f"own{WARM_UP + PINGS - 1}", timeout=120)
        app.close()
        trace = app.trace()
    finally:
        app.cleanup()
    posted, task_run, answered = message_times(trace)
    figures = {"main": [], "own": [], "main_to_task": [], "main_task_to_answer": []}
    for i in range(WARM_UP, WARM_UP + PINGS):
        for kind in ("main", "own"):
            ping = f"{kind}{i}"
            if ping not in answered:
                raise harness.HarnessError(f"ping {ping} got no answer")
            figures[kind].append(answered[ping] - posted[ping])
            if kind == "main":
                figures["main_to_task"].append(task_run[ping] - posted[ping])
                figures["main_task_to_answer"].append(answered[ping] - task_run[ping])
    return figures


def main():
    if len(sys.argv) != 2:
        print("usage: roundtrip_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    bundle = os.path.join(os.path.abspath(sys.argv[1]), "bundle")
    display = harness.Display().start()
    samples = {"glfw": [], "wakeup": [], "condvar": [], "main": [], "own": [], "main_to_task": [],
               "main_task_to_answer": []}
    try:
        with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as directory:
            floor = build_floor(directory)
            for _ in range(RUNS):
                samples["glfw"] += floor_samples(display, floor, "glfw")
                samples["wakeup"] += floor_samples(display, floor, "wakeup")
                samples["condvar"] += floor_samples(display, floor, "condvar")
                for kind, values in shell_samples(display, bundle).items():
                    samples[kind] += values
    finally:
        display.stop()

    median = {kind: statistics.median(values) for kind, values in samples.items()}
    p99 = {kind: percentile(values, 0.99) for kind, values in samples.items()}
    floor = median["glfw"]
    print(f"roundtrip: {RUNS} runs of {PINGS} pings of each kind at a 3 ms cadence")
    print(f"roundtrip: floor, GLFW wake-up after 3 ms asleep: median {floor:.1f} us, p99 {p99['glfw']:.1f} us")
    print(f"roundtrip: floor, two condition-variable hand-offs: median {median['condvar']:.1f} us, "
          f"p99 {p99['condvar']:.1f} us")
    print(f"roundtrip: reference, wake-up on the X connection and an eventfd: median {median['wakeup']:.1f} us, "
          f"p99 {p99['wakeup']:.1f} us")
    print(f"roundtrip: main-thread handler: posted to FlutterEngineRunTask median {median['main_to_task']:.1f} us "
          f"(p99 {p99['main_to_task']:.1f} us), FlutterEngineRunTask to the answer median "
          f"{median['main_task_to_answer']:.1f} us (p99 {p99['main_task_to_answer']:.1f} us)")
    print(f"roundtrip: main-thread handler: median {median['main']:.1f} us, ratio {median['main'] / floor:.2f} "
          f"of the GLFW floor (target <= 1.50), {median['main'] / median['wakeup']:.2f} of the eventfd wake-up")
    print(f"roundtrip: main-thread handler: p99 {p99['main']:.1f} us, ratio {p99['main'] / floor:.2f} "
          f"of the GLFW floor's median (target <= 3.00)")
    allowed = median["main"] + median["condvar"]
    print(f"roundtrip: own-thread handler: median {median['own']:.1f} us, p99 {p99['own']:.1f} us, "
          f"ratio {median['own'] / allowed:.2f} of the main-thread median plus two hand-offs "
          f"({allowed:.1f} us, target <= 1.00)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
