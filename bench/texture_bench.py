"""External textures at video rates: 3840 x 2160 frames at 60 a second for 5 s,
through the running shell with the engine stand-in asking for texture 1 at the
same rate (bench/texture_bench_app.cc makes the frames), for each kind:

  (a) rgba    the pixel handler, uploaded on the main thread at draw time;
  (b) bgra    the same with BGRA buffers;
  (c) pushed  pushed frames, uploaded on the shell's upload thread;
  (d) gpu     the plugin's own textures, fenced, named to the engine as they are.

For each it prints the main thread's CPU time per frame the engine was given
(the scheduler's count for that thread, which is what CLOCK_THREAD_CPUTIME_ID
reads) beside a floor measured in the same run: for (a) and (b) a bare GLFW
program's same upload on a thread of its own (bench/texture_bench_floor.c); for
(d) the shell naming a texture with no upload and no fence ("named"). Targets:
(d) within 1.1x its floor; (c)'s main-thread time at most 0.1x (a)'s.

(d) is also set beside "busy": the same naming while the plugin draws as much
as (d)'s does, into a texture it never hands over, so that what is left is the
fence's wait alone. With Mesa's llvmpipe the "GPU" is the CPU: the main thread's
glWaitSync blocks until the plugin's drawing is done. A few microseconds of
main-thread time separate (d) from its floors, and a shared machine moves a run
by more than that, so (d) and its floors are run ROUNDS (5) times in turns and the
medians are printed, with each round's ratios.

    python3 bench/texture_bench.py BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

FRAMES = 300  # 5 s at 60 a second
ROUNDS = 5
PERIOD_MS = 16


def build_floor(directory):
    floor = os.path.join(directory, "texture_bench_floor")
    subprocess.run(["cc", "-O2", os.path.join(HERE, "texture_bench_floor.c"), "-lglfw", "-lpthread", "-o", floor],
                   check=True)
    return floor


def thread_cpu_us(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/schedstat") as file:
        return int(file.read().split()[0]) / 1000


def shell_run(display, bundle, kind):
    """Main-thread CPU microseconds per frame given, and the frames given, over the run's draws."""
    script = {"steps": [{"repeat": {"count": FRAMES, "steps": [
        {"texture": {"id": 1, "width": 3840, "height": 2160}}, {"sleep_ms": PERIOD_MS}]}}]}
    app = harness.App(display, script, executable=os.path.join(bundle, "texture_bench_app"),
                      env={"TEXTURE_BENCH_KIND": kind})
    app.start()
    try:
        # The first draw starts the measured stretch: start-up is not what is measured.
        app.wait_trace("texture", timeout=30)
        start = thread_cpu_us(app.pid, app.pid)
        app.wait_trace("texture", count=FRAMES, timeout=120)
        spent = thread_cpu_us(app.pid, app.pid) - start
        given = sum(1 for frame in app.trace("texture")[1:] if frame["result"])
        app.request_close()
        app.wait(30)
        return (spent / given if given else float("inf")), given
    finally:
        app.cleanup()


def main():
    if len(sys.argv) != 2:
        print("usage: texture_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    bundle = os.path.join(os.path.abspath(sys.argv[1]), "bundle")
    display = harness.Display().start()
    try:
        with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as directory:
            floor = build_floor(directory)
            output = subprocess.run([floor, "120"], env=display.env(), check=True, capture_output=True,
                                    text=True).stdout.split()
            floors = {"rgba": float(output[1]), "bgra": float(output[3])}
            runs = {kind: shell_run(display, bundle, kind) for kind in ("rgba", "bgra", "pushed")}
            rounds = [{kind: shell_run(display, bundle, kind) for kind in ("gpu", "named", "busy")}
                      for _ in range(ROUNDS)]
    finally:
        display.stop()
    for kind in ("rgba", "bgra"):
        per_frame, given = runs[kind]
        print(f"texture: ({'a' if kind == 'rgba' else 'b'}) {kind} handler: main thread {per_frame:.0f} us/frame "
              f"over {given} frames given, bare upload on its own thread {floors[kind]:.0f} us, "
              f"ratio {per_frame / floors[kind]:.2f}")
    pushed, pushed_given = runs["pushed"]
    rgba = runs["rgba"][0]
    print(f"texture: (c) pushed: main thread {pushed:.0f} us/frame over {pushed_given} frames given, "
          f"(a) rgba {rgba:.0f} us, ratio {pushed / rgba:.3f} (target <= 0.1)")
    def median(values):
        return sorted(values)[len(values) // 2]

    gpu = median([run["gpu"][0] for run in rounds])
    named = median([run["named"][0] for run in rounds])
    busy = median([run["busy"][0] for run in rounds])
    given = min(run[kind][1] for run in rounds for kind in run)
    each = ", ".join(f"{run['gpu'][0] / run['named'][0]:.2f}" for run in rounds)
    each_busy = ", ".join(f"{run['gpu'][0] / run['busy'][0]:.2f}" for run in rounds)
    print(f"texture: (d) gpu: main thread {gpu:.0f} us/frame (median of {ROUNDS}, at least {given} frames given "
          f"each), naming a texture with no upload {named:.0f} us, ratio {gpu / named:.2f} (target <= 1.1; "
          f"rounds: {each})")
    print(f"texture: (d) gpu beside naming while the plugin draws as much {busy:.0f} us: ratio {gpu / busy:.2f} "
          f"(rounds: {each_busy})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
