#!/usr/bin/env python3
"""Holds the shell's sources to the layer list in shell/layers.txt: no file
includes a header of a layer above its own or of another folder on its own
line; every folder of shell/ is in the list; every layer is a library; and
docs/architecture.md shows the list as it stands.

    check_layers.py ROOT [--libraries NAME...]

ROOT is the repository's root; --libraries names the CMake targets that exist
(the check of the libraries is left out without it). Exits 1 with one line per
fault."""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"shell/([^"]+)"', re.M)


def read_layers(path):
    """([[folder, ...] per layer, the top first], {shared header, ...})."""
    layers, shared = [], set()
    with open(path) as file:
        for line in file:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("shared:"):
                shared.update(line[len("shared:"):].split())
            else:
                layers.append(line.split())
    return layers, shared


def folder_of(relative):
    """The layer folder of a path under shell/: its first directory, or "shell" for the root."""
    parts = relative.split("/")
    return parts[0] if len(parts) > 1 else "shell"


def check(root, libraries=None):
    faults = []
    shell = os.path.join(root, "shell")
    layers, shared = read_layers(os.path.join(shell, "layers.txt"))
    level = {folder: index for index, line in enumerate(layers) for folder in line}

    for entry in sorted(os.listdir(shell)):
        if os.path.isdir(os.path.join(shell, entry)) and entry not in level:
            faults.append(f"shell/{entry}/ is in no layer of shell/layers.txt")

    for directory, _, files in os.walk(shell):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".inc")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, shell)
            own = folder_of(relative)
            if own not in level:
                continue
            with open(path, errors="replace") as file:
                text = file.read()
            for match in INCLUDE.finditer(text):
                header = match.group(1)
                target = folder_of(header)
                if target == own or header in shared or target not in level:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                if level[target] < level[own]:
                    faults.append(f"shell/{relative}:{line}: includes shell/{header}, of the layer {target} above {own}")
                elif level[target] == level[own]:
                    faults.append(f"shell/{relative}:{line}: includes shell/{header}, of {target} beside {own}")

    if libraries is not None:
        for folder in level:
            if f"tarnwick_{folder}" not in libraries:
                faults.append(f"the layer {folder} has no library tarnwick_{folder}")

    with open(os.path.join(root, "docs", "architecture.md")) as file:
        doc = [line.strip() for line in file]
    shown = [" ".join(line) for line in layers]
    positions = [doc.index(line) if line in doc else -1 for line in shown]
    if -1 in positions or positions != sorted(positions):
        faults.append("docs/architecture.md does not show the layers of shell/layers.txt, one line each, in order")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--libraries", nargs="*")
    arguments = parser.parse_args()
    faults = check(arguments.root, set(arguments.libraries) if arguments.libraries is not None else None)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
