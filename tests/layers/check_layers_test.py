#!/usr/bin/env python3
"""The layer check catches what it is there for: a tree with one planted fault
of each kind gives one line for each, and the same tree without them none."""

import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

CLEAN = {
    "model/common/records.cpp": '#include "pointsnow/records.hpp"\n#include <vector>\n',
    "model/run/run.cpp": '#include "pointsnow/run.hpp"\n#include "model/common/records.hpp"\n',
    "include/pointsnow/run.hpp": '#include "pointsnow/records.hpp"\n',
    "include/pointsnow/records.hpp": "#include <cstdint>\n",
    "python/pointsnow/_deck.py": "from . import _core\nfrom ._errors import InputError\n",
    "python/pointsnow/_errors.py": "import sys\n",
    "python/pointsnow/_sites.py": "from ._deck import Deck\nimport pointsnow._run\n",
    "python/pointsnow/_run.py": "from ._deck import Deck\n",
    "python/src/core.cpp": '#include "pointsnow/run.hpp"\n#include "support/quoted_text.hpp"\n',
}

# (file, line added at its top, what the check's line names)
PLANTED = [
    ("model/physics/turbulence.cpp", '#include "pointsnow/ensemble.hpp"', "which belongs to ensemble"),
    ("model/common/records.cpp", "#include <model/run/run.hpp>", 'includes "model/run/run.hpp"'),
    ("include/pointsnow/records.hpp", '#include "pointsnow/run.hpp"', "which belongs to model/run"),
    ("include/pointsnow/extra.hpp", "", "a public header the layer rules do not know"),
    ("python/pointsnow/_deck.py", "from ._sites import run_sites", "imports _sites, a layer above"),
    ("python/pointsnow/_errors.py", "import pointsnow._run", "imports _run, a layer above"),
    ("python/pointsnow/newmodule.py", "", "a module the layer rules do not know"),
    ("python/src/core.cpp", '#include "model/run/run_setup.hpp"', "not of the internal API the extension binds"),
]


def lay_out(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def check(root):
    done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        lay_out(root, CLEAN)
        status, text = check(root)
        if status != 0:
            print(f"the clean tree is refused:\n{text}")
            return 1
        files = dict(CLEAN)
        for name, line, _ in PLANTED:
            files[name] = line + "\n" + files.get(name, "")
        lay_out(root, files)
        status, text = check(root)
        missed = [f"{name}: {words}" for name, _, words in PLANTED
                  if not any(l.startswith(name) and words in l for l in text.splitlines())]
        if status != 1 or missed:
            print(f"status {status}; not reported:\n  " + "\n  ".join(missed) + f"\noutput:\n{text}")
            return 1
    print("each planted fault is reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
