"""Two builds of the shell against each other, for a change that must cost no speed: the
platform-message round trip of roundtrip_bench.py (main-thread and own-thread handlers) and
the exec-to-first-frame time of startup_bench.py, both builds measured in turns under one
private X server, so that a slow moment of the machine costs both alike.

    python3 scripts/compare_builds.py BEFORE_BUILD_DIR AFTER_BUILD_DIR

Each build directory holds its bundle (DIR/bundle, with ping_app). Prints each figure's
medians and the ratio after/before; nothing is enforced.
"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import roundtrip_bench  # noqa: E402
import startup_bench  # noqa: E402

ROUNDTRIP_RUNS = 6  # of each build
STARTUP_PAIRS = 40


def in_turns(count, builds, measure):
    """measure(bundle) for each build, count times, the order swapped every turn."""
    results = {name: [] for name in builds}
    for turn in range(count):
        order = list(builds.items()) if turn % 2 == 0 else list(reversed(builds.items()))
        for name, bundle in order:
            results[name].append(measure(bundle))
    return results


def main():
    if len(sys.argv) != 3:
        print("usage: compare_builds.py BEFORE_BUILD_DIR AFTER_BUILD_DIR", file=sys.stderr)
        return 2
    builds = {"before": os.path.join(os.path.abspath(sys.argv[1]), "bundle"),
              "after": os.path.join(os.path.abspath(sys.argv[2]), "bundle")}
    display = harness.Display().start()
    try:
        # One launch of each first, to warm the page cache and the X server.
        for bundle in builds.values():
            startup_bench.shell_first_frame(display, bundle)
        runs = in_turns(ROUNDTRIP_RUNS, builds, lambda bundle: roundtrip_bench.shell_samples(display, bundle))
        launches = in_turns(STARTUP_PAIRS, builds, lambda bundle: startup_bench.shell_first_frame(display, bundle))
    finally:
        display.stop()

    for kind in ("main", "own"):
        median = {name: statistics.median(sample for run in runs[name] for sample in run[kind]) for name in builds}
        print(f"compare: round trip, {kind}-thread handler: before {median['before']:.1f} us, "
              f"after {median['after']:.1f} us, ratio {median['after'] / median['before']:.3f}")
    first_frame = {name: statistics.median(launch[0] for launch in launches[name]) / 1000 for name in builds}
    print(f"compare: exec to first frame: before {first_frame['before']:.1f} ms, after {first_frame['after']:.1f} ms, "
          f"ratio {first_frame['after'] / first_frame['before']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
