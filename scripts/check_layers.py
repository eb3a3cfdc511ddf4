#!/usr/bin/env python3
"""Checks that the source folders form layers whose includes only point down.

The layers, lowest first (a folder may include its own layer and those below it):

    util -> i18n -> image -> formats -> methods -> resize -> navigator, update -> app, cli

Folders of one layer do not include each other (navigator and update, app and cli), and within
a folder's own tree an include points only at the same folder or deeper (navigator may include
navigator/model, never the other way round). Together the two rules leave no room for a cycle
of folders.

    scripts/check_layers.py [SRC]     SRC: the source tree, src/ beside this script by default

Prints every include that breaks a rule, with its file and line, and exits with 1 when there is
one; prints a one-line summary and exits with 0 otherwise.
"""
import os
import re
import sys

LAYERS = [["util"], ["i18n"], ["image"], ["formats"], ["methods"], ["resize"],
          ["navigator", "update"], ["app", "cli"]]
RANK = {top: rank for rank, tops in enumerate(LAYERS) for top in tops}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")


def folder_of(path):
    """The folder of a path relative to src/ ("navigator/model" for navigator/model/x.h)."""
    return os.path.dirname(path).replace(os.sep, "/")


def collect(src):
    """(folder of the including file, its path, line number, included path) for every quoted
    include of a file below src/ that names another file below src/."""
    found = []
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if match and os.path.exists(os.path.join(src, match.group(1))):
                        found.append((folder_of(relative), relative, number, match.group(1)))
    return found


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    includes = collect(src)
    problems = []
    for folder, path, number, target in includes:
        target_folder = folder_of(target)
        top, target_top = folder.split("/")[0], target_folder.split("/")[0]
        if top not in RANK or target_top not in RANK:
            problems.append(f"{path}:{number}: {folder or '.'} is in no layer (include \"{target}\")")
        elif RANK[target_top] > RANK[top]:
            problems.append(f"{path}:{number}: {top} includes \"{target}\" from {target_top}, which is above it")
        elif RANK[target_top] == RANK[top] and target_top != top:
            problems.append(f"{path}:{number}: {top} includes \"{target}\" from {target_top}, which is beside it")
        elif target_top == top and not (target_folder + "/").startswith(folder + "/"):
            problems.append(f"{path}:{number}: {folder} includes \"{target}\" from {target_folder}, "
                            f"which is not below it")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    print(f"check_layers: {len(includes)} includes in {len(set(i[0] for i in includes))} folders point down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
