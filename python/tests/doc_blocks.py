"""The fenced code blocks of the documentation (test_docs.py runs them).

A block's info string (the word after the opening fence) says what it is:

- ``sh`` or ``bash``: run with bash (``-e -o pipefail``: a command that fails
  fails the test);
- ``python``: run as a script with the interpreter the package is built for;
- ``text``: not run: output shown, a file's format, a usage line, a diagram;
- ``cpp``: not run here: the text of a file under ``examples/`` that a test
  compiles (``examples/cpp/swe_series.cpp``);
- ``sh setup``: the set-up commands (building, installing, the whole test
  suite), which the suite itself is; not run, and each line must be one of
  those of ``SETUP_COMMANDS``.

Any other info string, or none, fails the test: every block says whether it runs.

Each block that runs starts in a fresh copy of the sample folder that
``examples/make_samples.py`` makes (once per test session, from ``snowweather``
and the model: no third-party data; its text names the files), with
``PYTHONPATH`` on the built package, ``python3`` on ``PATH`` being that
interpreter and the built programs on ``PATH`` (as after an install).

An indented code block (four spaces) fails the test too: fence it, with its info string.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

RUN_LANGUAGES = {"sh": "bash", "bash": "bash", "python": "python"}
NOT_RUN = {"text"}
CHECKED_FILES = {"cpp"}

#: The commands a ``sh setup`` block may hold: the two of the README (build
#: and run the examples; build and run every test), the build and install
#: steps of CMake, and pip's install of the package.
SETUP_COMMANDS = (
    "./examples/run_examples.sh",
    "./run_tests.sh",
    "./examples/regenerate_forcing.sh",
    "cmake -S . -B build",
    "cmake --build build",
    "cmake --install build",
    "/usr/bin/python3 -m pip install",
)

_FENCE = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})(?P<info>.*)$")


@dataclass
class Block:
    path: Path  # the Markdown file
    line: int  # of the opening fence, from 1
    info: str
    text: str

    @property
    def language(self):
        return self.info.split()[0] if self.info.split() else ""

    @property
    def setup(self):
        return self.info.split()[1:] == ["setup"]

    def where(self, root):
        return f"{self.path.relative_to(root)}:{self.line}"


def blocks(path):
    """Every fenced block of a Markdown file, in order."""
    found = []
    lines = Path(path).read_text().splitlines()
    i = 0
    while i < len(lines):
        opening = _FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence = opening["fence"]
        body = []
        j = i + 1
        while j < len(lines) and not re.match(rf"^ {{0,3}}{fence[0]}{{{len(fence)},}}\s*$", lines[j]):
            body.append(lines[j][len(opening["indent"]):] if lines[j].startswith(opening["indent"]) else lines[j])
            j += 1
        if j == len(lines):
            raise AssertionError(f"{path}:{i + 1}: a code block that is never closed")
        found.append(Block(Path(path), i + 1, opening["info"].strip(), "\n".join(body) + "\n"))
        i = j + 1
    return found


_LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")


def indented_blocks(path):
    """The lines (from 1) that open an indented code block: four spaces after a blank line, outside a
    fence and not continuing a list item."""
    lines = Path(path).read_text().splitlines()
    found, fenced = [], False
    for i, line in enumerate(lines):
        if _FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or not line.startswith("    ") or not line.strip() or (i > 0 and lines[i - 1].strip()):
            continue
        end = i - 1
        while end >= 0 and not lines[end].strip():
            end -= 1
        start = end
        while start > 0 and lines[start - 1].strip():
            start -= 1
        paragraph = lines[start] if end >= 0 else ""
        if end >= 0 and (_LIST_ITEM.match(paragraph) or paragraph.startswith("  ") or lines[end].startswith("    ")):
            continue  # a list item's own paragraph, or the code block's next paragraph
        found.append(i + 1)
    return found


def documents(root):
    """The documents whose blocks run: README.md, docs/*.md and the examples' tutorial."""
    root = Path(root)
    return [root / "README.md"] + sorted((root / "docs").glob("*.md")) + [root / "examples" / "README.md"]


#: Documents read as one session: their sh blocks run in order in one shell (a block goes on
#: from where the one before left, its folder and its PATH), as a tutorial is typed.
SESSIONS = ("examples/README.md",)


def setup_lines(block):
    """The commands of a ``sh setup`` block (comments and blank lines left out)."""
    lines = []
    for line in block.text.splitlines():
        command = re.sub(r"\s+#.*$", "", line).strip()
        if command and not command.startswith("#"):
            lines.append(command)
    return lines
