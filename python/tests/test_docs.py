"""The documentation as a user pastes it: every fenced block of README.md and
docs/*.md runs (or says it does not, with ``text``), against sample files the
project makes itself; see doc_blocks.py and docs/development.md."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD_DIR, SOURCE_DIR, program
from doc_blocks import (CHECKED_FILES, NOT_RUN, RUN_LANGUAGES, SESSIONS, SETUP_COMMANDS, blocks, documents,
                        indented_blocks, setup_lines)

ALL_BLOCKS = [block for document in documents(SOURCE_DIR) for block in blocks(document)]


def _runs(block):
    return block.language in RUN_LANGUAGES and not block.setup


def _in_session(block):
    return block.path.relative_to(SOURCE_DIR).as_posix() in SESSIONS


def _id(block):
    return block.where(SOURCE_DIR)


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    import runpy

    program("snowweather")
    make_samples = runpy.run_path(str(SOURCE_DIR / "examples" / "make_samples.py"))["make_samples"]
    return make_samples(tmp_path_factory.mktemp("docs") / "samples", SOURCE_DIR, BUILD_DIR)


def _environment(scratch):
    """PYTHONPATH on the built package, `python3` the interpreter it is built for, the programs on PATH
    (as after an install), plots without a display."""
    bin_dir = scratch / ".bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    env = dict(os.environ)
    env["PYTHONPATH"] = str(BUILD_DIR / "python")
    programs = [str(BUILD_DIR / folder) for folder in ("model", "ensemble", "tabulator", "tools")]  # as installed
    env["PATH"] = os.pathsep.join([str(bin_dir), *programs, env.get("PATH", "")])
    env["MPLBACKEND"] = "Agg"
    env.pop("PYTHONWARNINGS", None)
    return env


def _run(language, text, samples, tmp_path):
    """Runs a script of `language` in a fresh copy of the sample folder; the finished process."""
    scratch = tmp_path / "here"
    shutil.copytree(samples, scratch, symlinks=True)
    env = _environment(tmp_path)
    if RUN_LANGUAGES[language] == "bash":
        script = tmp_path / "block.sh"
        command = ["bash", "-e", "-o", "pipefail", str(script)]
    else:
        script = tmp_path / "block.py"
        command = [sys.executable, str(script)]
    script.write_text(text)
    return subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=600)


def _report(where, text, done):
    return (f"{where} ended with status {done.returncode}\n--- block\n{text}"
            f"--- standard output\n{done.stdout[-3000:]}\n--- standard error\n{done.stderr[-5000:]}")


@pytest.mark.parametrize("block", [b for b in ALL_BLOCKS if _runs(b) and not _in_session(b)], ids=_id)
def test_a_code_block_runs_as_pasted(block, samples, tmp_path):
    done = _run(block.language, block.text, samples, tmp_path)
    assert done.returncode == 0, _report(f"{_id(block)} ({block.info})", block.text, done)


@pytest.mark.parametrize("document", SESSIONS)
def test_a_tutorials_blocks_run_one_after_the_other_in_one_shell(document, samples, tmp_path):
    session = [b for b in blocks(SOURCE_DIR / document) if _runs(b)]
    assert session and all(RUN_LANGUAGES[b.language] == "bash" for b in session), document
    text = "".join(f"# {_id(b)}\n{b.text}" for b in session)
    done = _run("sh", text, samples, tmp_path)
    assert done.returncode == 0, _report(document, text, done)


def test_every_block_says_whether_it_runs():
    unmarked = [f"{_id(b)}: ```{b.info}" for b in ALL_BLOCKS
                if not (b.language in RUN_LANGUAGES or b.language in NOT_RUN or b.language in CHECKED_FILES)
                or (b.setup and b.language != "sh")]
    assert unmarked == [], "mark a block that is not meant to run ```text (see docs/development.md)"


def test_no_code_block_is_indented_instead_of_fenced():
    indented = [f"{d.relative_to(SOURCE_DIR)}:{line}" for d in documents(SOURCE_DIR) for line in indented_blocks(d)]
    assert indented == [], "fence these blocks and give each its info string (```text if it does not run)"


def test_a_cpp_block_is_the_text_of_an_example_that_a_test_compiles():
    examples = {path: path.read_text() for path in (SOURCE_DIR / "examples").rglob("*.cpp")}
    for block in (b for b in ALL_BLOCKS if b.language == "cpp"):
        assert any(block.text in text for text in examples.values()), f"{_id(block)}: not the text of a file in examples/"


def test_the_setup_blocks_hold_only_the_setup_commands():
    for block in (b for b in ALL_BLOCKS if b.setup):
        for command in setup_lines(block):
            assert command.startswith(SETUP_COMMANDS), f"{_id(block)}: {command!r} is no set-up command"
    for script in ("run_tests.sh", "examples/run_examples.sh"):
        assert os.access(SOURCE_DIR / script, os.X_OK), script


def test_the_readme_keeps_two_setup_commands_one_for_the_example_one_for_every_test():
    readme = [b for b in ALL_BLOCKS if b.path.name == "README.md" and b.path.parent == SOURCE_DIR]
    setup = [command for b in readme if b.setup for command in setup_lines(b)]
    assert setup == ["./examples/run_examples.sh", "./run_tests.sh"]


def test_the_readmes_first_run_writes_into_a_folder_of_its_own():
    text = (SOURCE_DIR / "README.md").read_text()
    first_run = text.split("## A first run", 1)[1].split("\n## ", 1)[0]
    assert "mktemp -d" in first_run and "/tmp/" not in first_run


def test_the_twin_experiments_numbers_are_those_the_doc_quotes():
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "assimilate_twin.py")],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"}, timeout=600)
    assert done.returncode == 0, done.stderr
    # The evaluation's rows: method, kind, then rmse, bias, crps, inside, coverage, withheld.
    rows = {line.split()[0]: line.split()[2:] for line in done.stdout.splitlines()
            if len(line.split()) == 8 and line.split()[0] in ("posterior", "open_loop", "deterministic")}
    constants = dict(re.findall(r"^\s+(\w+): ([-0-9.]+)$", done.stdout, flags=re.M))
    doc = (SOURCE_DIR / "docs" / "assimilation.md").read_text()
    twin = doc[doc.index("The bundled twin experiment"):].split("\n\n", 1)[0]
    rmse = {name: row[0] for name, row in rows.items()}
    inside, withheld = (int(float(v)) for v in rows["posterior"][3:6:2])
    for quoted in (f"pf {rmse['posterior']} mm", f"{rmse['deterministic']} mm deterministic",
                   f"{rmse['open_loop']} mm open loop", f"{inside} of {withheld} withheld days",
                   f"precipitationFactor {float(constants['precipitationFactor']):.3f}",
                   f"temperatureOffset {float(constants['temperatureOffset']):.2f} C"):
        assert quoted in " ".join(twin.split()), f"docs/assimilation.md quotes other numbers than the example prints: {quoted}"


def test_every_option_of_the_command_line_shows_its_default_in_its_help():
    from pointsnow.__main__ import _parser

    commands = next(a for a in _parser()._actions if a.choices and a.dest == "command").choices
    assert sorted(commands) == ["assimilate", "assimilate-sites", "calibrate", "convert", "sites"]
    for name, command in commands.items():
        for action in command._actions:
            default = action.default
            if not action.option_strings or default is None or default is False or action.nargs == 0:
                continue
            formatter = command._get_formatter()
            formatter.add_argument(action)
            shown = " ".join(formatter.format_help().split())
            assert f"default: {default}" in shown, (name, shown)


def test_an_svg_written_to_a_file_returns_its_path_not_the_picture(tmp_path):
    import pandas as pd

    import pointsnow

    deck = pointsnow.read_deck(SOURCE_DIR / "examples" / "alpine_meadow" / "control.dat")
    observed = pd.Series([0.2, 0.3], index=pd.to_datetime(["2022-01-15", "2022-02-15"]))
    result = pointsnow.assimilate(deck, observed, members=4, progress=False)
    path = tmp_path / "bands.svg"
    assert result.svg(path) == path and result.svg(str(path)) == str(path)
    assert path.read_text() == result.svg()
