"""Writes each C++ block of the README's "Writing a plugin" section to a file of
its own, readme_example_N.cc in the given folder, so the build compiles the
examples exactly as they stand. Files of blocks no longer there are removed."""

import pathlib
import re
import sys


def main(readme, out):
    text = pathlib.Path(readme).read_text(encoding="utf-8")
    section = text.split("## Writing a plugin", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```cpp\n(.*?)^```", section, flags=re.S | re.M)
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    wanted = set()
    for number, block in enumerate(blocks, start=1):
        path = out / f"readme_example_{number}.cc"
        wanted.add(path)
        # Rewritten only when changed, so the build recompiles only what changed.
        if not path.exists() or path.read_text(encoding="utf-8") != block:
            path.write_text(block, encoding="utf-8")
    for stale in out.glob("readme_example_*.cc"):
        if stale not in wanted:
            stale.unlink()


if __name__ == "__main__":
    main(*sys.argv[1:])
