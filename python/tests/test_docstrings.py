"""Every public function and class of the package is documented in full:
a summary, the parameters (each one of the signature), what it returns, and
examples; a class documents its constructor's parameters (or its attributes)
and each of its public methods the same way. The examples give what they
show."""

import doctest
import importlib
import inspect
import re
import warnings

import pytest

import pointsnow
from conftest import DOCUMENTED_MODULES, EXAMPLES_DIR

SECTION = re.compile(r"^(?P<indent>[ ]*)(?P<name>[A-Z][a-z]+)\n(?P=indent)-{3,}[ ]*$", re.M)


def _public_modules():
    modules = []
    for name in DOCUMENTED_MODULES:
        try:
            modules.append(importlib.import_module(name))
        except ImportError:  # a module whose optional dependency is missing
            continue
    return modules


def _public_objects():
    seen = {}
    for module in _public_modules():
        if module.__name__ == "pointsnow":
            names = module.__all__
        else:
            names = [n for n in vars(module) if not n.startswith("_")]
        for name in names:
            obj = getattr(module, name)
            if not (inspect.isfunction(obj) or inspect.isclass(obj)):
                continue
            if not obj.__module__.startswith("pointsnow."):
                continue
            # A class of the compiled core counts where a public module gives it a public name.
            core = obj.__module__ == "pointsnow._core" and module.__name__ != "pointsnow"
            if obj.__module__.startswith("pointsnow._") and not core and obj.__module__ not in DOCUMENTED_MODULES:
                continue
            if module.__name__ != "pointsnow" and obj.__module__ != module.__name__ and not core:
                continue  # imported from another module: checked there
            label = f"{obj.__module__}.{obj.__qualname__}"
            seen[label] = obj
    return sorted(seen.items())


def sections(doc):
    """The numpy-style sections of a docstring: name -> body."""
    doc = inspect.cleandoc(doc or "")
    found = list(SECTION.finditer(doc))
    out = {}
    for k, match in enumerate(found):
        end = found[k + 1].start() if k + 1 < len(found) else len(doc)
        out[match.group("name")] = doc[match.end():end]
    out["summary"] = doc[: found[0].start()] if found else doc
    return out


def documented_parameters(body):
    """The names a Parameters section describes: its lines at the section's
    own indentation, ``name : type`` or ``a, b`` or ``**options``."""
    lines = [line for line in body.splitlines() if line.strip()]
    if not lines:
        return set()
    indent = min(len(line) - len(line.lstrip()) for line in lines)
    names = set()
    for line in lines:
        if len(line) - len(line.lstrip()) != indent:
            continue
        head = line.split(" : ")[0]
        names.update(part.strip().lstrip("*") for part in head.split(","))
    return names


def signature_parameters(function, skip_first=False):
    try:
        parameters = list(inspect.signature(function).parameters.values())
    except (TypeError, ValueError):
        return []
    if skip_first and parameters:
        parameters = parameters[1:]
    return [p.name for p in parameters]


def problems_of_callable(doc, function, *, skip_first=False, examples=True):
    found = sections(doc)
    problems = []
    if not found["summary"].strip():
        problems.append("no summary")
    wanted = signature_parameters(function, skip_first)
    if wanted:
        if "Parameters" not in found:
            problems.append("no Parameters section")
        else:
            missing = [name for name in wanted if name not in documented_parameters(found["Parameters"])]
            if missing:
                problems.append(f"parameters not described: {', '.join(missing)}")
    if "Returns" not in found and "Yields" not in found:
        problems.append("no Returns section")
    if examples:
        problems.extend(problems_of_examples(found))
    return problems


def problems_of_examples(found):
    if "Examples" not in found:
        return ["no Examples section"]
    if ">>> " not in found["Examples"]:
        return ["an Examples section without a >>> line"]
    return []


def problems_of_class(cls):
    found = sections(cls.__doc__)
    problems = []
    if not found["summary"].strip():
        problems.append("no summary")
    takes = signature_parameters(cls.__init__, skip_first=True) if "__init__" in vars(cls) else []
    if takes and "Parameters" not in found and "Attributes" not in found:
        problems.append("neither Parameters nor Attributes")
    elif takes:
        described = documented_parameters(found.get("Parameters", "")) | documented_parameters(found.get("Attributes", ""))
        missing = [name for name in takes if name not in described]
        if missing:
            problems.append(f"constructor parameters not described: {', '.join(missing)}")
    problems.extend(problems_of_examples(found))
    for name, member in vars(cls).items():
        if name.startswith("_"):
            continue
        if isinstance(member, property):
            doc, function, skip = member.__doc__, None, True
        elif isinstance(member, (classmethod, staticmethod)):
            doc, function, skip = member.__func__.__doc__, member.__func__, isinstance(member, classmethod)
        elif inspect.isfunction(member):
            doc, function, skip = member.__doc__, member, True
        else:
            continue
        if function is None:
            inner = [] if sections(doc)["summary"].strip() else ["no summary"]
            inner += [] if "Returns" in sections(doc) else ["no Returns section"]
        else:
            inner = problems_of_callable(doc, function, skip_first=skip)
        problems.extend(f"{name}: {p}" for p in inner)
    return problems


PUBLIC = _public_objects()


def test_the_public_names_are_found():
    names = dict(PUBLIC)
    for expected in ("pointsnow._run.run", "pointsnow._deck.Deck", "pointsnow._units.convert", "pointsnow._core.WorkControl",
                     "pointsnow._sites.run_sites", "pointsnow._assimilate_dask.client_assimilate"):
        assert expected in names
    assert len(PUBLIC) > 60


@pytest.mark.parametrize("label, obj", PUBLIC, ids=[label for label, _ in PUBLIC])
def test_each_public_function_and_class_is_documented_in_full(label, obj):
    if inspect.isclass(obj):
        problems = problems_of_class(obj)
    else:
        problems = problems_of_callable(obj.__doc__, obj)
    assert not problems, f"{label}: " + "; ".join(problems)


def test_the_checks_see_a_missing_parameter_and_example():
    def documented(deck, threads=None):
        """Runs.

        Parameters
        ----------
        deck : Deck
            What to run.

        Returns
        -------
        None
        """

    assert problems_of_callable(documented.__doc__, documented) == [
        "parameters not described: threads", "no Examples section"]


#: Modules whose examples need more than the package itself.
EXAMPLES_NEED = {"pointsnow.distributed": ("distributed",), "pointsnow._assimilate_dask": ("distributed",),
                 "pointsnow._forcing": ("xarray", "netCDF4"), "pointsnow._sites": ("xarray", "netCDF4"),
                 "pointsnow.plot": ("matplotlib",), "pointsnow._run": ("matplotlib", "xarray", "netCDF4"),
                 "pointsnow._calibrate": ("matplotlib", "scipy"), "pointsnow._assimilate": ("matplotlib", "xarray")}


@pytest.mark.parametrize("module", [m.__name__ for m in _public_modules()])
def test_the_examples_give_what_they_show(module, tmp_path, monkeypatch):
    # Run where the examples folder is ./examples, as the examples assume;
    # the files they write land in the scratch folder.
    for needed in EXAMPLES_NEED.get(module, ()):
        pytest.importorskip(needed)
    if "matplotlib" in EXAMPLES_NEED.get(module, ()):
        import matplotlib

        matplotlib.use("Agg")
    (tmp_path / "examples").symlink_to(EXAMPLES_DIR, target_is_directory=True)
    monkeypatch.chdir(tmp_path)
    finder = doctest.DocTestFinder(exclude_empty=True)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    failures = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # In the order of the source: an example may read a file an earlier one wrote.
        for test in sorted(finder.find(importlib.import_module(module)), key=lambda t: t.lineno or 0):
            runner.run(test, out=failures.append)
    assert runner.failures == 0, "".join(failures)


def test_the_examples_of_the_compiled_classes_give_what_they_show():
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    failures = []
    for label, obj in PUBLIC:
        if obj.__module__ == "pointsnow._core":
            for test in doctest.DocTestFinder(exclude_empty=True).find(obj, label):
                runner.run(test, out=failures.append)
    assert runner.tries > 0 and runner.failures == 0, "".join(failures)
