#!/usr/bin/python3
"""Includes point downward only: fails when a C++ file includes a file of a layer above its own.

  check_layers.py [SOURCE_DIR]

The order is the list in the README's Layout section (the first fenced block after the heading
"## Layout"), bottom to top, one layer a line: a file of include/m1v/ by its path, anything else
by its folder (the longest entry that holds it). Entries on one line are one layer. A file may
include files of its own layer and of the layers below it; every C++ file must belong to a layer.
Exit status 0 when every include points downward, 1 otherwise (each offending include named).
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(root):
    """The layers, bottom first, as lists of entries, from the README's Layout section."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text.split("\n## Layout\n", 1)
    if len(section) != 2:
        sys.exit("check_layers: README.md has no '## Layout' section")
    block = re.search(r"^```[^\n]*\n(.*?)^```", section[1], re.M | re.S)
    if block is None:
        sys.exit("check_layers: the Layout section of README.md has no list of layers")
    return [line.split() for line in block.group(1).splitlines() if line.strip()]


def source_files(root):
    """Every C++ file of the tree: git's list where there is one, else a walk past build folders."""
    try:
        command = ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "*.cpp", "*.h"]
        listed = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
        if listed:
            return listed
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, children, names in os.walk(root):
        children[:] = sorted(c for c in children if not c.startswith((".", "build")))
        for name in names:
            if name.endswith((".cpp", ".h")):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def layer_of(path, layers):
    """The index of the layer a file belongs to (the longest entry that names or holds it)."""
    best, best_length = None, -1
    for index, entries in enumerate(layers):
        for entry in entries:
            if (path == entry or path.startswith(entry.rstrip("/") + "/")) and len(entry) > best_length:
                best, best_length = index, len(entry)
    return best


def resolve(root, including, name):
    """The tree path an include names: beside the including file, else from the root."""
    for candidate in (os.path.join(os.path.dirname(including), name), name):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    layers = read_layers(root)
    names = [" ".join(entries) for entries in layers]
    problems = []
    for path in source_files(root):
        if not os.path.isfile(os.path.join(root, path)):
            continue  # listed by git but removed from the working tree
        own = layer_of(path, layers)
        if own is None:
            problems.append(f"{path}: in no layer of the list in README.md")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                target = resolve(root, path, match.group(1)) if match else None
                if target is None:
                    continue
                theirs = layer_of(target, layers)
                if theirs is not None and theirs > own:
                    problems.append(f"{path}:{number}: includes {target}, of {names[theirs]}, "
                                    f"a layer above {names[own]}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s): includes must point downward, every file "
              "belong to a layer (the order: README.md, Layout)")
        return 1
    print(f"check_layers: every include points downward ({len(layers)} layers)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
