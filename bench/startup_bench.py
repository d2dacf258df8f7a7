"""Whole-process figures of the shell against a bare GLFW program, measured side by side:

- exec to the first frame presented (the stand-in asks for the resource context, as an
  engine does while it starts, and draws as soon as it can), against a
  bare program that creates the same EGL window and swaps once; launches of the two
  alternate, the medians are compared and the ratios of neighbouring launches give
  the spread;
- peak resident memory of the same two runs;
- how long start-up holds the first "flutter/settings" message for the desktop portal's
  answer (the portal is asked before the window is made): the time from the locale
  message, which goes just before the plugins start, to that first message;
- CPU time with nothing to do over 10 s, against a bare loop that waits for events
  with the same 25 ms time-out;
- what the screen readers' bridge adds to exec to the first frame: with a session bus
  but no assistive technology, and with no bus at all, against the bridge turned off
  (NO_AT_BRIDGE=1), launches of the three alternating;
- what looking for an input method adds on a desktop that runs none (the search
  itself, timed by BUILD_DIR/bench/ime_discovery_bench), against exec to the first frame.

    python3 bench/startup_bench.py BUILD_DIR

BUILD_DIR holds the bundle (BUILD_DIR/bundle). Each figure is printed with its ratio to
the floor; the targets are printed beside them, not enforced.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

# Launch pairs for the first-frame figure, after one pair that warms the page cache
# and the X server. Each pair takes about a third of a second.
PAIRS = 61
IDLE_SECONDS = 10.0
ACCESSIBILITY_ROUNDS = 21


def build_floor(directory):
    floor = os.path.join(directory, "startup_bench_floor")
    subprocess.run(["cc", "-O2", os.path.join(HERE, "startup_bench_floor.c"), "-lglfw", "-o", floor], check=True)
    return floor


def reap(process):
    """Waits for a child and gives its peak resident memory in KiB."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process in harness._live:
        harness._live.remove(process)
    return usage.ru_maxrss


def floor_first_frame(display, floor):
    start_us = time.monotonic() * 1e6
    process = harness._spawn([floor, "frame"], env=display.env(), stdout=subprocess.PIPE)
    presented_us = int(process.stdout.readline())
    process.stdout.close()
    return presented_us - start_us, reap(process)


def shell_first_frame(display, bundle, env=None):
    # A real engine asks for its resource context while it starts, before its first frame.
    app = harness.App(display, {"steps": [{"resource_context": True}, {"frame": [0, 128, 255]}]}, bundle=bundle,
                      env=env)
    start_us = time.monotonic() * 1e6
    app.start()
    try:
        frame = app.wait_trace("frame", timeout=30)
        app.request_close()
        peak = reap(app.process)
        locale = app.trace("FlutterEngineUpdateLocales")[0]
        settings = app.trace("FlutterEngineSendPlatformMessage", channel="flutter/settings")[0]
        return frame["t_us"] - start_us, peak, settings["t_us"] - locale["t_us"]
    finally:
        app.cleanup()


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond (the scheduler's own count)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as file:
                total += int(file.read().split()[0])
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return total / 1e9


def idle_cpu(*pids, settle=1.0):
    """CPU seconds each process spends over the same IDLE_SECONDS, so that a busy
    moment of the machine weighs on all of them alike."""
    time.sleep(settle)
    before = [cpu_seconds(pid) for pid in pids]
    time.sleep(IDLE_SECONDS)
    return [cpu_seconds(pid) - start for pid, start in zip(pids, before)]


def ratio_line(what, value, floor, unit, target, digits=1):
    ratio = value / floor if floor else float("inf")
    print(f"startup: {what}: tarnwick {value:.{digits}f} {unit}, bare GLFW {floor:.{digits}f} {unit}, "
          f"ratio {ratio:.2f} (target {target})")


def accessibility_costs(display, bundle, directory):
    """Exec to first frame, median ms, for the bridge off, a bus without a screen reader, and no bus."""
    from test_accessibility import Session  # the tests' private session bus
    session = Session(display)
    try:
        bus = {key: value for key, value in session.env.items() if key not in ("HOME", "DISPLAY")}
        nowhere = os.path.join(directory, "no-bus")
        os.makedirs(nowhere, exist_ok=True)
        variants = {"off": None, "bus": {**bus, "NO_AT_BRIDGE": None},
                    "none": {"XDG_RUNTIME_DIR": nowhere, "NO_AT_BRIDGE": None}}
        runs = {name: [] for name in variants}
        for env in variants.values():
            shell_first_frame(display, bundle, env)
        names = list(variants)
        for round in range(ACCESSIBILITY_ROUNDS):
            for name in names[round % 3:] + names[:round % 3]:
                runs[name].append(shell_first_frame(display, bundle, variants[name])[0])
        return {name: statistics.median(times) / 1000 for name, times in runs.items()}
    finally:
        session.stop()


def input_method_discovery_us(build):
    result = subprocess.run([os.path.join(build, "bench", "ime_discovery_bench"), "--benchmark_format=json",
                             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                            check=True, capture_output=True, text=True)
    medians = [run for run in json.loads(result.stdout)["benchmarks"] if run.get("aggregate_name") == "median"]
    return medians[0]["real_time"]


def main():
    if len(sys.argv) != 2:
        print("usage: startup_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    bundle = os.path.join(os.path.abspath(sys.argv[1]), "bundle")
    display = harness.Display().start()
    try:
        with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as directory:
            floor = build_floor(directory)
            shell_runs, floor_runs = [], []
            floor_first_frame(display, floor)
            shell_first_frame(display, bundle)
            # Interleaved, so that a slow moment of the machine costs both sides alike, and
            # in alternating order, so that neither side always runs right after the other.
            for pair in range(PAIRS):
                if pair % 2 == 0:
                    floor_runs.append(floor_first_frame(display, floor))
                    shell_runs.append(shell_first_frame(display, bundle))
                else:
                    shell_runs.append(shell_first_frame(display, bundle))
                    floor_runs.append(floor_first_frame(display, floor))
            shell_ms = statistics.median(t for t, _, _ in shell_runs) / 1000
            floor_ms = statistics.median(t for t, _ in floor_runs) / 1000
            ratio_line("exec to first frame (median)", shell_ms, floor_ms, "ms", "<= 1.05 on a quiet machine")
            # The pairs' own ratios show how far one launch against its neighbour can be trusted.
            pair_ratios = sorted(shell / floor for (shell, _, _), (floor, _) in zip(shell_runs, floor_runs))
            quartiles = statistics.quantiles(pair_ratios, n=4)
            print(f"startup: exec to first frame, ratio per pair over {PAIRS} pairs: median {statistics.median(pair_ratios):.2f}, "
                  f"quartiles {quartiles[0]:.2f}-{quartiles[2]:.2f}, range {pair_ratios[0]:.2f}-{pair_ratios[-1]:.2f}")
            settings_waits = sorted(wait / 1000 for _, _, wait in shell_runs)
            print(f"startup: first settings message held for the portal: median "
                  f"{statistics.median(settings_waits):.2f} ms, longest {settings_waits[-1]:.2f} ms (limit 200 ms)")
            shell_peak = max(peak for _, peak, _ in shell_runs) / 1024
            floor_peak = max(peak for _, peak in floor_runs) / 1024
            print(f"startup: peak resident memory: tarnwick {shell_peak:.1f} MiB, bare GLFW {floor_peak:.1f} MiB, "
                  f"{shell_peak - floor_peak:+.1f} MiB (target <= +8 MiB), ratio {shell_peak / floor_peak:.2f}")

            app = harness.App(display, {}, bundle=bundle).start()
            idle_floor = harness._spawn([floor, "idle"], env=display.env())
            try:
                app.window(timeout=30)
                shell_cpu, floor_cpu = idle_cpu(app.pid, idle_floor.pid)
            finally:
                app.cleanup()
                harness._stop(idle_floor)
            to_percent = 100 / IDLE_SECONDS
            ratio_line(f"idle CPU over {IDLE_SECONDS:.0f} s", shell_cpu * to_percent, floor_cpu * to_percent,
                       "% of a core", "<= 1.25", digits=2)

            costs = accessibility_costs(display, bundle, directory)
            for name, what, target in (("bus", "a session bus, no screen reader", "<= +5 ms"),
                                       ("none", "no bus at all", "nothing measurable")):
                print(f"startup: exec to first frame with {what}: {costs[name]:.1f} ms, bridge off "
                      f"{costs['off']:.1f} ms, {costs[name] - costs['off']:+.1f} ms (target {target}), "
                      f"ratio {costs[name] / costs['off']:.2f}")
            discovery_us = input_method_discovery_us(os.path.abspath(sys.argv[1]))
            print(f"startup: looking for an input method with none running: {discovery_us:.1f} us, "
                  f"exec to first frame {shell_ms:.1f} ms, ratio {discovery_us / 1000 / shell_ms:.5f} "
                  f"(target nothing measurable)")
    finally:
        display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
