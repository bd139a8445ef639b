"""The package as a user meets it: its version, its docstrings and signatures,
and an install under a prefix that the interpreter imports."""

import importlib
import inspect
import os
import pkgutil
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import pointsnow
from conftest import BUILD_DIR, DOCUMENTED_MODULES, PUBLIC_MODULES, SOURCE_DIR, program


def test_the_version_is_that_of_the_programs():
    out = subprocess.run([program("pointsnow"), "--version"], capture_output=True, text=True, check=True).stdout
    assert out == f"pointsnow {pointsnow.__version__}\n"
    command = subprocess.run([sys.executable, "-m", "pointsnow", "--version"], capture_output=True, text=True, check=True)
    assert command.stdout == out


def _public_modules():
    return [importlib.import_module(name) for name in DOCUMENTED_MODULES]


def _public_objects():
    for module in _public_modules():
        for name, obj in vars(module).items():
            if name.startswith("_") or getattr(obj, "__module__", None) != module.__name__:
                continue
            if inspect.isfunction(obj) or inspect.isclass(obj):
                yield f"{module.__name__}.{name}", obj
                if inspect.isclass(obj):
                    for member_name, member in vars(obj).items():
                        if member_name.startswith("_"):
                            continue
                        if isinstance(member, (classmethod, staticmethod)):
                            member = member.__func__
                        if inspect.isfunction(member) or isinstance(member, property):
                            yield f"{module.__name__}.{name}.{member_name}", member


def test_every_public_module_function_and_class_has_a_docstring():
    for module in _public_modules():
        assert inspect.getdoc(module), module.__name__
    missing = [name for name, obj in _public_objects() if not inspect.getdoc(obj)]
    assert missing == []


def test_no_private_field_shows_in_a_public_signature():
    shown = []
    for name, obj in _public_objects():
        try:
            signature = inspect.signature(obj)
        except (TypeError, ValueError):
            continue
        shown += [f"{name}({p})" for p in signature.parameters if p.startswith("_")]
    assert shown == []


def test_no_module_imports_a_private_name_of_a_sibling_module():
    """A helper shared by modules has one home under a public name (or lives in a module named _...)."""
    import ast

    found = []
    for path in sorted(Path(pointsnow.__file__).parent.glob("*.py")):
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if isinstance(node, ast.ImportFrom) and node.level == 1 and node.module and not node.module.startswith("_"):
                found += [f"{path.name}: from .{node.module} import {a.name}" for a in node.names if a.name.startswith("_")]
    assert found == []


def test_the_public_surface_is_the_one_docs_python_md_names():
    section = (SOURCE_DIR / "docs" / "python.md").read_text().split("## What is public", 1)[1].split("\n## ", 1)[0]
    # Every name of __all__ resolves and is named in the section, and the section names no other.
    for name in pointsnow.__all__:
        getattr(pointsnow, name)
    named = set(re.findall(r"`pointsnow\.([A-Za-z_][A-Za-z_0-9]*)`", section))
    assert named == set(pointsnow.__all__) | {"plot", "distributed", "Run", "__all__"}
    # No public module besides the documented ones, and no module shadowed by a function.
    public = {f"pointsnow.{m.name}" for m in pkgutil.iter_modules(pointsnow.__path__) if not m.name.startswith("_")}
    assert public - {"pointsnow.__main__"} == set(PUBLIC_MODULES) - {"pointsnow"}
    for module in sorted(public - {"pointsnow.__main__"}):
        names = importlib.import_module(module).__all__
        assert names and all(f"`{name}`" in section for name in names), module
    for name in ("run", "assimilate", "calibrate"):
        assert inspect.isfunction(getattr(pointsnow, name)), name
    assert pointsnow.read_observations is importlib.import_module("pointsnow._assimilate").read_observations
    # The former name of RunResult still works, with a warning naming the new one.
    with pytest.warns(DeprecationWarning, match="RunResult"):
        assert pointsnow.Run is pointsnow.RunResult
    assert "Run" not in pointsnow.__all__


def test_an_install_under_a_prefix_puts_the_package_where_the_interpreter_looks(tmp_path):
    cmake = os.environ.get("POINTSNOW_CMAKE", "cmake")
    prefix = tmp_path / "prefix"
    done = subprocess.run([cmake, "--install", str(BUILD_DIR), "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    packages = sorted(prefix.glob("**/pointsnow/__init__.py"))
    assert len(packages) == 1, packages
    site_dir = packages[0].parent.parent
    relative = site_dir.relative_to(prefix).as_posix()
    # The same place under the prefixes this interpreter reads packages from
    # (on Debian /usr/local/lib/python3.X/dist-packages, the prefix /usr/local).
    read = {os.path.normpath(p) for p in sys.path if p}
    prefixes = ["/usr/local", sys.prefix, sysconfig.get_config_var("prefix") or sys.prefix]
    assert any(os.path.normpath(os.path.join(p, relative)) in read for p in prefixes), (relative, sorted(read))
    # The installed package imports and runs from there, with nothing of the build on the path.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site_dir)
    check = (
        "import pointsnow, sys; assert pointsnow.__file__.startswith(sys.argv[1]), pointsnow.__file__; "
        "print(pointsnow.__version__)"
    )
    imported = subprocess.run([sys.executable, "-c", check, str(site_dir)], capture_output=True, text=True, env=env,
                              cwd=tmp_path)
    assert imported.returncode == 0, imported.stderr
    assert imported.stdout.strip() == pointsnow.__version__
    assert (prefix / "bin" / "pointsnow").exists()
    for page in ("pointsnow", "pointsnow-ensemble", "coltab", "snowweather", "metconvert", "snowplot",
                 "pointsnow-python"):
        assert (prefix / "share" / "man" / "man1" / f"{page}.1").exists(), page


def test_the_manual_page_of_the_command_line_names_every_option_of_every_command():
    import re

    page = (BUILD_DIR / "man" / "pointsnow-python.1").read_text().replace("\\", "")  # troff's \- is a hyphen
    assert ".SH NAME\npointsnow-python - " in page
    assert f"pointsnow {pointsnow.__version__}" in page
    assert "fB-hfR, fB--helpfR" in page

    def help_of(*command):
        done = subprocess.run([sys.executable, "-m", "pointsnow", *command, "--help"], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    commands = re.search(r"\{([a-z,-]+)\}", help_of()).group(1).split(",")
    assert commands == ["convert", "calibrate", "assimilate", "sites"]
    # Each command's options in its own subsection (--help in the one of every command).
    subsections = {part.split()[0]: part for part in page.split("\n.SS ")[1:]}
    assert set(subsections) == set(commands) | {"Every"}
    for command in commands:
        for option in sorted(set(re.findall(r"--[a-z]+(?:-[a-z]+)*", help_of(command))) - {"--help"}):
            assert option in subsections[command], f"the manual page does not name {option} of {command}"


def test_the_readmes_first_python_session_runs(tmp_path, monkeypatch):
    from conftest import SOURCE_DIR

    readme = (SOURCE_DIR / "README.md").read_text()
    session = readme.split("## A first Python session", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "examples").symlink_to(SOURCE_DIR / "examples")  # the session's names, from the repository's folder
    monkeypatch.chdir(tmp_path)
    namespace = {}
    exec(compile(session, "README.md", "exec"), namespace)
    assert namespace["swe"].max() > 0.5  # the meadow's peak, m
    assert (tmp_path / "season.png").exists()


def test_pip_builds_the_package_with_cmake_and_it_imports(tmp_path):
    """pip install --no-build-isolation of a copy of the source (Debian's pip and setuptools, no
    network), the extension built by CMake in the suite's build folder (POINTSNOW_CMAKE_BUILD_DIR: already
    up to date, so the test stays quick; without it setup.py configures a CMake build of its own); then
    the package imports from the target and runs a deck."""
    from conftest import SOURCE_DIR

    import shutil

    found = subprocess.run([sys.executable, "-c", "import setuptools, pip"], capture_output=True)
    if found.returncode != 0:
        pytest.skip("pip and setuptools are not installed (Debian's python3-pip, python3-setuptools)")
    # What pip reads of the source when the extension comes from an existing CMake build.
    source = tmp_path / "source"
    source.mkdir()
    for name in ("setup.py", "pyproject.toml", "README.md", "CMakeLists.txt"):
        shutil.copy(SOURCE_DIR / name, source / name)
    shutil.copytree(SOURCE_DIR / "python" / "pointsnow", source / "python" / "pointsnow",
                    ignore=shutil.ignore_patterns("__pycache__"))
    target = tmp_path / "target"
    env = {**os.environ, "POINTSNOW_CMAKE_BUILD_DIR": str(BUILD_DIR)}
    env.pop("PYTHONPATH", None)
    cmake = os.environ.get("POINTSNOW_CMAKE")
    if cmake:
        env["PATH"] = f"{Path(cmake).parent}{os.pathsep}{env.get('PATH', '')}"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                           "--no-cache-dir", "--disable-pip-version-check", "--target", str(target), str(source)],
                          capture_output=True, text=True, env=env, cwd=tmp_path, timeout=900)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert len(list((target / "pointsnow").glob("_core*.so"))) == 1
    assert (target / f"pointsnow-{pointsnow.__version__}.dist-info").is_dir()
    check = ("import pointsnow, sys; assert pointsnow.__file__.startswith(sys.argv[1]), pointsnow.__file__; "
             "r = pointsnow.run(pointsnow.read_deck(sys.argv[2])); print(pointsnow.__version__, len(r.output))")
    deck = SOURCE_DIR / "examples" / "alpine_meadow" / "control.dat"
    imported = subprocess.run([sys.executable, "-c", check, str(target), str(deck)], capture_output=True, text=True,
                              env={**env, "PYTHONPATH": str(target)}, cwd=tmp_path)
    assert imported.returncode == 0, imported.stderr
    version, steps = imported.stdout.split()
    assert version == pointsnow.__version__ and int(steps) > 0
