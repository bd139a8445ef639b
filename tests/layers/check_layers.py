#!/usr/bin/env python3
"""Checks that includes run one way between the libraries (docs/architecture.md):
each folder of code may include only the folders listed for it, so that the
model's layers stay a chain, coltab and the tools share no model code, and the
leaf support library uses nothing of the project.

    check_layers.py SOURCE_DIR

A public header (include/pointsnow) belongs to the layer that implements it
(PUBLIC_HEADERS): only that layer and those above may include it, so the
public names do not open a way round the layers. Includes in quotation marks
and in angle brackets are both checked (an angle include that names no folder
of the project, such as <vector>, is the system's). The Python package's
modules sit on layers of their own (PYTHON_LAYERS), under the same rule: a
module imports only modules of its layer or below, and the compiled core.

Prints every include or import that breaks a rule (file, line, what it names,
what the folder or module may use) and exits 1 if there is one."""

import ast
import pathlib
import re
import sys

SUPPORT = ["support"]
FORCING = ["forcing"]  # the forcing converter: the table of quantities, units, derived values
LANES = ["lanes"]  # the C library's math functions in vector lanes: a leaf beside support
PUBLIC = ["pointsnow"]  # include/pointsnow: the public headers
MODEL = ["model/common", "model/physics", "model/solve", "model/rates", "model/step", "model/run"]


def model_layer(n):
    """A model layer may use the layers below it, the public headers and support."""
    return MODEL[: n + 1] + PUBLIC + SUPPORT + LANES


# Folder -> the folders its code may include (a folder always includes itself).
RULES = {
    "support": SUPPORT,
    "forcing": FORCING + SUPPORT,
    "lanes": LANES,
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
    # The extension: the public headers and the internal API it binds, each header named (BINDING_API).
    "python/src": ["python/src"] + PUBLIC,
}

# The internal headers the extension (python/src) binds beside the public ones: the internal API of the
# Python package, named one by one, so that a binding reaches no other internal header unseen.
BINDING_API = [
    "assimilate/engine.hpp",
    "assimilate/esmda.hpp",
    "assimilate/kinds.hpp",
    "assimilate/pool.hpp",
    "assimilate/session.hpp",
    "ensemble/member_runs.hpp",
    "ensemble/sites_run.hpp",
    "ensemble/summary_cells.hpp",
    "forcing/conversion.hpp",
    "forcing/quantities.hpp",
    "forcing/units.hpp",
    "model/common/number_format.hpp",
    "model/physics/vapour_pressure.hpp",
    "model/run/command_line.hpp",
    "model/run/free_format.hpp",
    "support/atomic_file.hpp",
    "support/date_text.hpp",
    "support/file_identity.hpp",
    "support/number_grammar.hpp",
    "support/observed_file.hpp",
    "support/observed_times.hpp",
    "support/output_place.hpp",
    "support/quoted_text.hpp",
    "tools/common/calendar.hpp",
    "tools/common/file_output.hpp",
    "tools/common/forcing_format.hpp",
    "tools/common/number_text.hpp",
    "tools/metconvert/met_conversion.hpp",
]

# Public header -> the folder that implements it.
PUBLIC_HEADERS = {
    "errors.hpp": "model/common",
    "files.hpp": "model/common",
    "records.hpp": "model/common",
    "sinks.hpp": "model/common",
    "deck.hpp": "model/run",
    "output.hpp": "model/run",
    "run.hpp": "model/run",
    "session.hpp": "model/run",
    "state.hpp": "model/run",
    "ensemble.hpp": "ensemble",
    "perturbation.hpp": "ensemble",
}

# The Python package's modules, lowest layer first; a module may import the
# modules of its own layer and of the layers below it.
PYTHON_LAYERS = [
    # the compiled core and what needs nothing else of the package
    ["_core", "_errors", "_names", "_times", "_html", "_tables", "_shared", "_assimilate_svg", "_depth", "_interrupt",
     "_progress", "_units", "_cf", "_observations", "_outputs",
     # the outputs of many sites: their summary, restart bookkeeping, layout and writers
     "_sites_summary", "_sites_restart", "_sites_layout", "_sites_writers"],
    # inputs: decks, saved states, forcing (of one site, and of many)
    ["_deck", "_state", "_forcing", "_sites_forcing"],
    # single runs and ensembles
    ["plot", "_run", "_ensemble"],
    # what drives many runs
    ["distributed", "_calibrate", "_assimilate_dask", "_assimilate", "_sites"],
    # the faces: the package's namespace and its command line
    ["__init__", "__main__"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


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


def public_header_allowed(relative, folder, allowed, include):
    """Whether the file relative, of folder, may include the public header include ("pointsnow/run.hpp"), and
    the layer that header belongs to."""
    owner = PUBLIC_HEADERS.get(include.split("/", 1)[1])
    if owner is None:
        return False, "a public header the layer rules do not know (add it to PUBLIC_HEADERS)"
    if folder == "python/src":
        return True, ""  # the extension sits above every layer: every public header is open to it
    if folder == "include/pointsnow":
        # A public header may include the public headers of its own layer or below.
        including = PUBLIC_HEADERS.get(relative.name)
        if including is None:
            return True, ""  # reported once for the file itself
        allowed = [including] + RULES[including]
    return owner in allowed, f"belongs to {owner}"


def project_include(include, angled):
    """Whether an include names a file of the project (angle includes of the system's headers do not)."""
    if "/" not in include:
        return False  # a header beside the file, or the standard library's
    if not angled:
        return True
    first = include.split("/", 1)[0]
    return first in {folder.split("/", 1)[0] for folder in RULES} | {"pointsnow"}


def check_includes(root, faults):
    """The C++ includes of every library folder."""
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
        if folder == "include/pointsnow" and relative.name not in PUBLIC_HEADERS:
            faults.append(f"{relative}: a public header the layer rules do not know (add it to PUBLIC_HEADERS)")
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            include = match.group(1) or match.group(2)
            if not project_include(include, match.group(1) is None):
                continue
            target = target_of(include)
            if target == "pointsnow":
                ok, why = public_header_allowed(relative, folder, allowed, include)
                if ok:
                    continue
                if folder == "include/pointsnow":
                    layer = PUBLIC_HEADERS[relative.name]
                    faults.append(f"{relative}:{number}: includes \"{include}\", which {why}; a public header of "
                                  f"{layer} may include those of {', '.join([layer] + RULES[layer][:-2])}")
                else:
                    faults.append(f"{relative}:{number}: includes \"{include}\", which {why}; {folder} may use "
                                  f"the public headers of {', '.join(a for a in allowed if a not in PUBLIC + SUPPORT)}")
            elif folder == "python/src" and target != "python/src":
                if include not in BINDING_API:
                    faults.append(f"{relative}:{number}: includes \"{include}\", which is not of the internal API the "
                                  "extension binds (BINDING_API): bind the public headers, or name the header there")
            elif target not in allowed:
                faults.append(f"{relative}:{number}: includes \"{include}\"; {folder} may use {', '.join(allowed)}")


def imported_modules(tree):
    """(line, module) for each module of the package a Python module imports."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1 and node.module:
                found.append((node.lineno, node.module.split(".")[0]))
            elif node.level == 1:
                found += [(node.lineno, alias.name) for alias in node.names]
            elif node.level == 0 and node.module and node.module.split(".")[0] == "pointsnow":
                parts = node.module.split(".")
                if len(parts) > 1:
                    found.append((node.lineno, parts[1]))
                else:
                    found += [(node.lineno, alias.name) for alias in node.names]
        elif isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                if parts[0] == "pointsnow" and len(parts) > 1:
                    found.append((node.lineno, parts[1]))
    return found


def check_imports(root, faults):
    """The imports between the Python package's modules."""
    layer_of = {name: n for n, layer in enumerate(PYTHON_LAYERS) for name in layer}
    package = root / "python" / "pointsnow"
    for path in sorted(package.glob("*.py")):
        relative = path.relative_to(root)
        module = path.stem
        if module not in layer_of:
            faults.append(f"{relative}: a module the layer rules do not know (add it to PYTHON_LAYERS)")
            continue
        tree = ast.parse(path.read_text(errors="replace"), str(relative))
        for number, name in imported_modules(tree):
            if name not in layer_of:
                faults.append(f"{relative}:{number}: imports {name}, a module the layer rules do not know")
            elif layer_of[name] > layer_of[module]:
                below = [m for m in layer_of if layer_of[m] <= layer_of[module]]
                faults.append(f"{relative}:{number}: imports {name}, a layer above; {module} may use {', '.join(below)}")


def main(source):
    root = pathlib.Path(source)
    faults = []
    check_includes(root, faults)
    check_imports(root, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes or imports against the layers (docs/architecture.md)")
        return 1
    print("every include and import runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
