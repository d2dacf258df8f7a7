"""What a plugin author pays to compile a plugin file: each C++ example of the README's
"Writing a plugin" section, compiled exactly as the build compiles it (the build
extracts them, see scripts/readme_examples.py), against two files compiled with the
same flags: an empty one, and one that includes only the standard headers that any
plugin of this API needs (shared pointers, strings, function objects for handlers,
vectors, std::expected and std::variant under Expected and Value), which is as
light as the API's own headers could make a plugin file.

- wall time of the compiler (median of the runs);
- peak resident memory of the compiler (the largest of the runs), as /usr/bin/time -v
  reports it.

    python3 bench/plugin_compile_bench.py BUILD_DIR

The commands come from BUILD_DIR/compile_commands.json. The compiler is run directly,
never through the compiler cache. The targets are printed beside the figures, not
enforced.
"""

import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

RUNS = 3

STANDARD_HEADERS = "".join(f"#include <{name}>\n" for name in
                           ("expected", "functional", "memory", "string", "variant", "vector"))


def example_commands(build):
    """(example file, compiler and flags without -o and -c, directory) for each README example, in order."""
    with open(os.path.join(build, "compile_commands.json")) as file:
        entries = json.load(file)
    examples = []
    for entry in entries:
        match = re.search(r"readme_example_(\d+)\.cc$", entry["file"])
        if not match:
            continue
        words = entry.get("arguments") or shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-c"):
                skip = True
            else:
                kept.append(word)
        # A compiler cache in front would time the cache, not the compiler.
        if os.path.basename(kept[0]) == "ccache":
            kept = kept[1:]
        examples.append((int(match.group(1)), entry["file"], kept, entry["directory"]))
    if not examples:
        raise SystemExit("plugin_compile_bench.py: no README example in compile_commands.json (tests not built?)")
    return [example[1:] for example in sorted(examples)]


def measure(command, directory, source, output):
    """Wall seconds and peak resident KiB of one compile, from /usr/bin/time -v."""
    result = subprocess.run(["/usr/bin/time", "-v", *command, "-o", output, "-c", source], cwd=directory,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"plugin_compile_bench.py: compiling {source} failed:\n{result.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    hours, minutes, seconds = wall.groups()
    return int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds), int(peak.group(1))


def main():
    if len(sys.argv) != 2:
        print("usage: plugin_compile_bench.py BUILD_DIR", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as scratch:
        empty = os.path.join(scratch, "empty.cc")
        with open(empty, "w") as file:
            file.write("")
        standard = os.path.join(scratch, "standard.cc")
        with open(standard, "w") as file:
            file.write(STANDARD_HEADERS)
        output = os.path.join(scratch, "out.o")
        for number, (example, command, directory) in enumerate(example_commands(os.path.abspath(sys.argv[1])), 1):
            runs, floor_runs, standard_runs = [], [], []
            # Interleaved, so that a busy moment of the machine costs every side alike.
            for _ in range(RUNS):
                floor_runs.append(measure(command, directory, empty, output))
                standard_runs.append(measure(command, directory, standard, output))
                runs.append(measure(command, directory, example, output))
            seconds = statistics.median(t for t, _ in runs)
            floor_seconds = statistics.median(t for t, _ in floor_runs)
            standard_seconds = statistics.median(t for t, _ in standard_runs)
            peak = max(p for _, p in runs) / 1024
            floor_peak = max(p for _, p in floor_runs) / 1024
            standard_peak = max(p for _, p in standard_runs) / 1024
            what = f"README plugin example {number}"
            print(f"plugin compile: {what} wall time: {seconds:.2f} s, empty file {floor_seconds:.2f} s, "
                  f"standard headers {standard_seconds:.2f} s, ratio to them {seconds / standard_seconds:.1f} "
                  f"(target about 2 s)")
            print(f"plugin compile: {what} peak RSS: {peak:.0f} MiB, empty file {floor_peak:.0f} MiB, "
                  f"standard headers {standard_peak:.0f} MiB, ratio to them {peak / standard_peak:.1f} "
                  f"(target well under 200 MiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
