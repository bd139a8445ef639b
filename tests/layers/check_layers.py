#!/usr/bin/env python3
"""Checks that includes run one way between the libraries (docs/architecture.md):
each folder of code may include only the folders listed for it, so that the
model's layers stay a chain, coltab and the tools share no model code, and the
leaf support library uses nothing of the project.

    check_layers.py SOURCE_DIR

Prints every include that breaks a rule (file, line, include, what the folder
may use) and exits 1 if there is one."""

import pathlib
import re
import sys

SUPPORT = ["support"]
FORCING = ["forcing"]  # the forcing converter: the table of quantities, units, derived values
PUBLIC = ["pointsnow"]  # include/pointsnow: the public headers
MODEL = ["model/common", "model/physics", "model/solve", "model/rates", "model/step", "model/run"]


def model_layer(n):
    """A model layer may use the layers below it, the public headers and support."""
    return MODEL[: n + 1] + PUBLIC + SUPPORT


# Folder -> the folders its code may include (a folder always includes itself).
RULES = {
    "support": SUPPORT,
    "forcing": FORCING + SUPPORT,
    "include/pointsnow": PUBLIC,
    "model/common": model_layer(0),
    "model/physics": model_layer(1),
    "model/solve": model_layer(2),
    "model/rates": model_layer(3),
    "model/step": model_layer(4),
    "model/run": model_layer(5),
    "model": model_layer(5),  # model/main.cpp, the program
    "ensemble": model_layer(5) + ["ensemble"],
    "assimilate": model_layer(5) + ["ensemble", "assimilate"],
    "tabulator": ["tabulator"] + SUPPORT,
    "tools/common": ["tools/common"] + FORCING + SUPPORT,
    "tools/snowweather": ["tools/snowweather", "tools/common"] + FORCING + SUPPORT,
    "tools/metconvert": ["tools/metconvert", "tools/common"] + FORCING + SUPPORT,
    "tools/snowplot": ["tools/snowplot", "tools/common"] + FORCING + SUPPORT,
    "python/src": ["python/src", "assimilate", "ensemble", "tools/common", "tools/metconvert"] + FORCING
    + model_layer(5),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The longest folder of RULES that holds the file."""
    parts = path.parent.as_posix()
    best = None
    for folder in RULES:
        if parts == folder or parts.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def target_of(include):
    """The folder of RULES an include names ("model/run/x.hpp" -> "model/run", "pointsnow/run.hpp" -> "pointsnow")."""
    directory = include.rsplit("/", 1)[0] if "/" in include else ""
    if directory == "pointsnow":
        return "pointsnow"
    best = None
    for folder in list(RULES) + ["pointsnow"]:
        if directory == folder or directory.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best or directory


def main(source):
    root = pathlib.Path(source)
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".hpp") or not path.is_file():
            continue
        relative = path.relative_to(root)
        if relative.parts[0].startswith("build") or relative.parts[0] in ("tests", "bench", "fuzz", "examples", ".git"):
            continue
        folder = folder_of(relative)
        if folder is None:
            faults.append(f"{relative}: a folder the layer rules do not know (add it to tests/layers/check_layers.py)")
            continue
        allowed = list(dict.fromkeys([folder] + RULES[folder]))
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            include = match.group(1)
            if "/" not in include:
                continue  # a header beside the file (none in this project)
            target = target_of(include)
            if target not in allowed:
                faults.append(f"{relative}:{number}: includes \"{include}\"; {folder} may use {', '.join(allowed)}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes against the layers (docs/architecture.md)")
        return 1
    print("every include runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
