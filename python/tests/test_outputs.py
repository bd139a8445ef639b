"""Outputs of the sites door and of RunResult.to_netcdf through the programs'
rules: no input, folder, device, pipe or link is replaced, whatever the
spelling; one writer per output; folders checked before the run; a full disk
and a folder removed mid-run are one line with status 3; a restart takes up
only chunks written from inputs of the same content whose values agree with
their marks; Ctrl-C of every command ends with 130 and one line."""

import contextlib
import os
import shutil
import stat
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from conftest import EXAMPLES_DIR, assert_same_bits
from test_sites import STATIONS, stations  # noqa: F401 - the fixture of the stations' decks and forcing

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import pointsnow  # noqa: E402
from pointsnow import _core, _sites as sites  # noqa: E402
from pointsnow.__main__ import main  # noqa: E402


def _snapshot(folder):
    """Every name under `folder` with what it is and, for a file, its bytes."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as handle:
                    seen[os.path.relpath(path, folder)] = ("file", handle.read())
            elif stat.S_ISLNK(info.st_mode):
                seen[os.path.relpath(path, folder)] = ("link", os.readlink(path))
            else:
                seen[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), info.st_rdev)
    return seen


@pytest.fixture
def scene(stations, tmp_path, monkeypatch):  # noqa: F811
    """A working folder with the forcing as a file and as a Zarr store, the
    base deck, a folder of someone else's, a device node, a FIFO and links."""
    pytest.importorskip("zarr")
    monkeypatch.chdir(tmp_path)
    shutil.copy(stations["file"], "f.nc")
    stations["dataset"].to_zarr("fz.zarr", consolidated=True)
    shutil.copytree(stations["base"].parent, "base")
    os.mkdir("results")
    (tmp_path / "results" / "notes.txt").write_text("someone's notes\n")
    (tmp_path / "plain.nc").write_text("not ours to make a store of\n")
    os.mkfifo("fifo")
    os.symlink("gone.nc", "dangling.nc")
    os.symlink("results", "linked_folder")
    os.symlink("f.nc", "link_to_forcing.nc")
    os.symlink("/proc/self/fd/1", "stream.nc")  # as /dev/stdout is
    os.link("f.nc", "hard.nc")
    try:
        os.mknod("node", 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # a private node, never the machine's /dev/null
    except (PermissionError, OSError):
        pass
    return tmp_path


# (forcing, output, output_format, the refusal)
REFUSALS = [
    ("f.nc", "f.nc", None, 'the output "f.nc" is the forcing: refusing to overwrite an input'),
    ("f.nc", "./f.nc", None, 'the output "./f.nc" is the forcing "f.nc": refusing to overwrite an input'),
    ("f.nc", "{abs}/f.nc", None, 'is the forcing "f.nc": refusing to overwrite an input'),
    ("f.nc", "hard.nc", None, 'the output "hard.nc" is the forcing "f.nc"'),
    ("f.nc", "link_to_forcing.nc", None, 'the output "link_to_forcing.nc" is the forcing "f.nc"'),
    ("fz.zarr", "fz.zarr", None, 'the output "fz.zarr" is the forcing: refusing to overwrite an input'),
    ("fz.zarr", "./fz.zarr", None, 'the output "./fz.zarr" is the forcing "fz.zarr"'),
    ("fz.zarr", "{abs}/fz.zarr", None, 'is the forcing "fz.zarr"'),
    ("fz.zarr", "fz.zarr/", None, 'the output "fz.zarr/" is the forcing "fz.zarr"'),
    ("fz.zarr", "fz.zarr", "netcdf", 'the output "fz.zarr" is the forcing'),
    ("fz.zarr", "fz.zarr/o.nc", None, 'the output "fz.zarr/o.nc" is inside the forcing "fz.zarr": refusing to write into an input'),
    ("fz.zarr", "fz.zarr/time/o.zarr", None, "is inside the forcing"),
    ("f.nc", "base/param.dat", None, 'the output "base/param.dat" is the param file'),
    ("f.nc", "base/control.dat", "zarr", 'is the control file'),
    ("f.nc", "base", None, 'the output "base" holds the control file "base/control.dat": refusing to replace an input'),
    ("f.nc", "base", "zarr", 'the output "base" holds the control file'),
    ("f.nc", "base/", "zarr", 'the output "base/" holds the control file'),
    ("f.nc", "results", None, 'the output "results" is a folder: refusing to replace a folder with a file'),
    ("f.nc", "results", "zarr", 'the output "results" is a folder that is not a store this program wrote: refusing to replace it'),
    ("f.nc", "linked_folder", "zarr", "is a folder that is not a store this program wrote"),
    ("f.nc", "plain.nc", "zarr", 'the output "plain.nc" is a file, not a store: refusing to replace it with a store'),
    ("f.nc", "fifo", None, 'the output "fifo" is a pipe (FIFO): refusing to replace it with a file'),
    ("f.nc", "fifo", "zarr", 'the output "fifo" is a pipe (FIFO): refusing to replace it with a store'),
    ("f.nc", "node", None, 'the output "node" is a device: refusing to replace it with a file'),
    ("f.nc", "node", "zarr", 'the output "node" is a device: refusing to replace it with a store'),
    ("f.nc", "stream.nc", None, 'the output "stream.nc" is a stream of the process (a name in /proc): refusing to replace it with a file'),
    ("f.nc", "/proc/self/fd/2", "zarr", "is a stream of the process (a name in /proc): refusing to replace it with a store"),
    ("f.nc", "dangling.nc", None, 'the output "dangling.nc" is a symbolic link to "gone.nc", which does not exist: refusing to replace the link'),
    ("f.nc", "new.nc/", "netcdf", 'the output "new.nc/" names a folder (it ends in /): refusing to write a file as a folder'),
    ("f.nc", "missing/o.nc", None, 'cannot write "missing/o.nc": the folder "missing" does not exist'),
    ("f.nc", "plain.nc/o.nc", None, 'cannot write "plain.nc/o.nc": "plain.nc" is not a folder'),
]


@pytest.mark.parametrize("forcing, output, output_format, refusal", REFUSALS)
def test_outputs_that_would_replace_an_input_a_folder_or_a_device_are_refused_before_anything_runs(
        scene, monkeypatch, forcing, output, output_format, refusal):
    if output == "node" and not os.path.exists("node"):
        pytest.skip("mknod is not permitted here")
    output = output.replace("{abs}", str(scene))
    before = _snapshot(scene)
    monkeypatch.setattr(sites, "_prepare_chunk", lambda *a, **k: pytest.fail("a site ran"))
    with pytest.raises(pointsnow.OutputError) as refused:
        pointsnow.run_sites(forcing, "base/control.dat", output, output_format=output_format, progress=False)
    assert refusal in str(refused.value)
    assert "\n" not in str(refused.value)
    assert _snapshot(scene) == before  # nothing made, nothing replaced


def test_the_command_refuses_with_one_line_and_status_3(scene, capsys):
    before = _snapshot(scene)
    for output in ("fz.zarr", "./fz.zarr", str(scene / "fz.zarr"), "fz.zarr/"):
        assert main(["sites", "fz.zarr", "base/control.dat", output, "--no-progress"]) == 3
        err = capsys.readouterr().err
        assert err.count("\n") == 1 and err.startswith("pointsnow sites: the output ") and "is the forcing" in err, err
    assert _snapshot(scene) == before


@pytest.mark.parametrize("scratch, form, refusal", [
    (lambda: os.symlink("f.nc", "o.nc.partial"), None, 'is the forcing "f.nc": refusing to overwrite an input'),
    (lambda: os.symlink("elsewhere.nc", "o.nc.partial"), None, 'the scratch "o.nc.partial" of the output "o.nc" is a symbolic link'),
    (lambda: os.mkdir("o.nc.partial"), None, 'the scratch "o.nc.partial" of the output "o.nc" is a folder: refusing to replace it'),
    (lambda: os.mkfifo("o.nc.partial"), None, "is a pipe (FIFO): refusing to replace it"),
    (lambda: os.mkdir("o.nc.partial"), "zarr", "is a folder that is not a store this program wrote: refusing to replace it"),
    (lambda: os.symlink("f.nc", "o.nc.lock"), None, 'the file "o.nc.lock" that the output "o.nc" is written through is the forcing'),
    (lambda: os.mkdir("o.nc.lock"), None, 'the lock file "o.nc.lock" of the output "o.nc" is a folder: refusing to replace it'),
])
def test_a_scratch_or_lock_that_is_not_ours_is_left_alone(scene, scratch, form, refusal):
    scratch()
    before = _snapshot(scene)
    with pytest.raises(pointsnow.OutputError, match=refusal.replace("(", r"\(").replace(")", r"\)")):
        pointsnow.run_sites("f.nc", "base/control.dat", "o.nc", output_format=form, progress=False)
    assert _snapshot(scene) == before


def test_a_link_to_a_file_writes_that_file_and_stays_a_link(scene, stations):  # noqa: F811
    os.mkdir("kept")
    (scene / "kept" / "sites.nc").write_text("an older result\n")
    os.symlink("kept/sites.nc", "latest.nc")
    pointsnow.run_sites("f.nc", "base/control.dat", "latest.nc", progress=False)
    assert os.path.islink("latest.nc") and os.readlink("latest.nc") == "kept/sites.nc"
    with xr.open_dataset("kept/sites.nc") as result:
        assert_same_bits(result["SWE"].values[:, 1], stations["outputs"][1][:, 17])
    assert sorted(os.listdir("kept")) == ["sites.nc"]  # no scratch, no lock file left


def test_a_store_of_ours_is_replaced_whole_and_nothing_else_is(scene, stations):  # noqa: F811
    pointsnow.run_sites("f.nc", "base/control.dat", "o.zarr", chunk_sites=2, progress=False)
    assert _core.is_marked_store("o.zarr")
    first = sorted(os.listdir("o.zarr"))
    pointsnow.run_sites("f.nc", "base/control.dat", "o.zarr", chunk_sites=2, progress=False)  # a store of ours: replaced
    assert sorted(os.listdir("o.zarr")) == first
    assert not os.path.exists("o.zarr.partial") and not os.path.exists("o.zarr.lock")
    with xr.open_zarr("o.zarr") as result:
        assert_same_bits(result["SWE"].values[:, 3], stations["outputs"][3][:, 17])


def test_a_store_written_before_the_mark_is_ours_and_a_store_of_others_is_not(scene, stations):  # noqa: F811
    import zarr

    pointsnow.run_sites("f.nc", "base/control.dat", "old.zarr", progress=False)
    os.remove(os.path.join("old.zarr", _core.store_mark_name))  # as the runner wrote stores before the mark
    assert _core.is_marked_store("old.zarr")  # known by its pointsnow_layout attribute
    pointsnow.run_sites("f.nc", "base/control.dat", "old.zarr", progress=False)
    assert os.path.isfile(os.path.join("old.zarr", _core.store_mark_name))
    stations["dataset"].to_zarr("others.zarr")
    zarr.open_group("others.zarr", mode="r+").attrs["title"] = "someone else's store"
    before = _snapshot(scene)
    with pytest.raises(pointsnow.OutputError, match="is a folder that is not a store this program wrote"):
        pointsnow.run_sites("f.nc", "base/control.dat", "others.zarr", progress=False)
    assert _snapshot(scene) == before


@pytest.mark.parametrize("output, output_format", [("o.nc", None), ("o.zarr", None)])
def test_a_second_writer_of_one_output_is_refused_with_one_line(scene, output, output_format, capsys):
    # The first writer holds the output's lock (as a run in another process would).
    first = _core.Output("the output", output, "store" if output.endswith(".zarr") else "file", [])
    first.lock()
    try:
        before = _snapshot(scene)
        with pytest.raises(pointsnow.OutputError, match=f'the output "{output}" is being written by another run: '
                                                        "refusing to write it too"):
            pointsnow.run_sites("f.nc", "base/control.dat", output, progress=False)
        assert _snapshot(scene) == before  # the other run's lock and files as they were
        assert main(["sites", "f.nc", "base/control.dat", output, "--no-progress"]) == 3
        err = capsys.readouterr().err
        assert err.count("\n") == 1 and "is being written by another run" in err
    finally:
        first.release()
    pointsnow.run_sites("f.nc", "base/control.dat", output, progress=False)  # once it is done, the output is free


def test_two_runs_at_once_in_two_processes(scene):
    # A run held still after its first chunk, and a second run of the same output.
    script = ("import os, signal, sys\nimport pointsnow\nfrom pointsnow import _sites as sites\nreal = sites._NetcdfWriter.write\n"
              "def write(self, *args):\n    real(self, *args)\n    print('written', flush=True)\n    sys.stdin.readline()\n"
              "sites._NetcdfWriter.write = write\npointsnow.run_sites('f.nc', 'base/control.dat', 'o.nc', chunk_sites=1, "
              "progress=False)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        assert child.stdout.readline().strip() == "written"
        with pytest.raises(pointsnow.OutputError, match="is being written by another run"):
            pointsnow.run_sites("f.nc", "base/control.dat", "o.nc", progress=False)
        child.stdin.write("\n" * len(STATIONS))
        child.stdin.close()
        assert child.wait(timeout=120) == 0
    finally:
        if child.poll() is None:
            child.kill()
    with xr.open_dataset("o.nc") as result:
        assert (result["status"].values == 0).all()


@pytest.mark.parametrize("output", ["out/o.nc", "out/o.zarr"])
def test_an_output_folder_removed_during_the_run_is_one_line_and_status_3(scene, monkeypatch, capsys, output):
    os.mkdir("out")
    writer = sites._ZarrWriter if output.endswith(".zarr") else sites._NetcdfWriter
    real = writer.write

    def write(self, index, *args):
        if index == 1:
            shutil.rmtree("out")
        real(self, index, *args)

    monkeypatch.setattr(writer, "write", write)
    status = main(["sites", "f.nc", "base/control.dat", output, "--chunk-sites", "1", "--no-progress", "--threads", "1"])
    err = capsys.readouterr().err
    assert status == 3, err
    assert err == 'pointsnow sites: cannot write "%s": the folder "out" was removed during the run\n' % output


def test_a_missing_output_folder_is_refused_before_any_site_runs(scene, monkeypatch, capsys):
    monkeypatch.setattr(sites, "_prepare_chunk", lambda *a, **k: pytest.fail("a site ran"))
    assert main(["sites", "f.nc", "base/control.dat", "nowhere/o.zarr", "--no-progress"]) == 3
    assert capsys.readouterr().err == 'pointsnow sites: cannot write "nowhere/o.zarr": the folder "nowhere" does not exist\n'


@contextlib.contextmanager
def _mounted(folder, *options):
    """A small file system (tmpfs) mounted on `folder`, as root; skipped where it cannot be."""
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(options), "tmpfs", str(folder)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("a small file system cannot be mounted here (not root, or no mount rights)")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "--lazy", str(folder)], check=False)


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 256 kB, too small for the output."""
    with _mounted(tmp_path / "disk", "size=256k") as disk:
        yield disk


@pytest.mark.parametrize("name", ["o.nc", "o.zarr"])
def test_an_output_folder_that_cannot_be_written_is_refused_before_any_site_runs(scene, tmp_path, monkeypatch, capsys, name):
    # A read-only file system: a folder not even root can write.
    with _mounted(tmp_path / "read_only", "size=64k", "ro") as folder:
        monkeypatch.setattr(sites, "_prepare_chunk", lambda *a, **k: pytest.fail("a site ran"))
        output = str(folder / name)
        assert main(["sites", "f.nc", "base/control.dat", output, "--no-progress"]) == 3
        assert capsys.readouterr().err == (f'pointsnow sites: cannot write "{output}": cannot create its lock file '
                                           f'"{output}.lock": Read-only file system\n')


@pytest.mark.parametrize("name", ["o.nc", "o.zarr"])
def test_a_full_disk_is_one_line_and_status_3(scene, small_disk, capsys, name):
    output = str(small_disk / name)
    status = main(["sites", "f.nc", "base/control.dat", output, "--chunk-sites", "1", "--no-progress"])
    err = capsys.readouterr().err
    assert status == 3, err
    assert err == f'pointsnow sites: cannot write "{output}": No space left on device\n'
    assert not os.path.exists(output)


def test_a_file_size_limit_is_one_line_and_status_3(scene):
    # SIGXFSZ is ignored by Python: beyond the limit a write fails with EFBIG.
    import resource

    limit = 200_000

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = subprocess.run([sys.executable, "-m", "pointsnow", "sites", "f.nc", "base/control.dat", "o.nc", "--chunk-sites", "1",
                           "--no-progress"], capture_output=True, text=True, preexec_fn=limited,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 3, done.stderr
    assert done.stderr == f'pointsnow sites: cannot write "o.nc": File too large (the file size limit is {limit} bytes)\n'
    assert not os.path.exists("o.nc")


# --- RunResult.to_netcdf ---------------------------------------------------------------


@pytest.fixture(scope="module")
def meadow():
    return pointsnow.run(pointsnow.read_deck(EXAMPLES_DIR / "alpine_meadow" / "control.dat"))


@pytest.mark.parametrize("make, name, refusal", [
    (lambda: os.mkdir("folder.nc"), "folder.nc", 'the NetCDF file "folder.nc" is a folder: refusing to replace a folder with a file'),
    (lambda: os.mkfifo("fifo.nc"), "fifo.nc", 'the NetCDF file "fifo.nc" is a pipe (FIFO): refusing to replace it with a file'),
    (lambda: os.mknod("node.nc", 0o600 | stat.S_IFCHR, os.makedev(1, 3)), "node.nc", 'the NetCDF file "node.nc" is a device'),
    (lambda: os.symlink("nothing.nc", "dangling.nc"), "dangling.nc", "which does not exist: refusing to replace the link"),
    (lambda: None, "no/such/folder.nc", 'cannot write "no/such/folder.nc": the folder "no/such" does not exist'),
])
def test_to_netcdf_refuses_folders_devices_pipes_and_links_to_nothing(meadow, tmp_path, monkeypatch, make, name, refusal):
    monkeypatch.chdir(tmp_path)
    try:
        make()
    except PermissionError:
        pytest.skip("mknod is not permitted here")
    before = _snapshot(tmp_path)
    with pytest.raises(pointsnow.OutputError, match=refusal.replace("(", r"\(").replace(")", r"\)")):
        meadow.to_netcdf(name)
    assert _snapshot(tmp_path) == before


def test_to_netcdf_through_a_link_a_lock_and_a_deck_input(meadow, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.symlink("real.nc", "link.nc")
    (tmp_path / "real.nc").write_text("old\n")
    meadow.to_netcdf("link.nc")
    assert os.path.islink("link.nc")
    with xr.open_dataset("real.nc") as written:
        assert written["SWE"].attrs["units"] == "m"
    assert sorted(os.listdir(tmp_path)) == ["link.nc", "real.nc"]
    held = _core.Output("the NetCDF file", "real.nc", "file", [])
    held.lock()
    with pytest.raises(pointsnow.OutputError, match='the output "real.nc" is being written by another run'):
        meadow.to_netcdf("real.nc")
    held.release()
    deck_file = meadow.deck.files["param"]
    with pytest.raises(pointsnow.OutputError, match="is the param file"):
        meadow.to_netcdf(deck_file)


def test_to_netcdf_on_a_full_disk_is_one_output_error_and_leaves_nothing(meadow, small_disk):
    with pytest.raises(pointsnow.OutputError, match=f'cannot write "{small_disk}/m.nc": No space left on device'):
        meadow.to_netcdf(small_disk / "m.nc")
    assert os.listdir(small_disk) == []


# --- restart ---------------------------------------------------------------------------


def _interrupted_after(monkeypatch, count):
    """Ctrl-C once `count` chunks have been prepared (the first is then written)."""
    real = sites._prepare_chunk
    ran = []

    def prepare(plan, index, forcing=None):
        if len(ran) == count:
            raise KeyboardInterrupt
        ran.append(index)
        return real(plan, index, forcing)

    monkeypatch.setattr(sites, "_prepare_chunk", prepare)
    return real


def _edit_in_place_keeping_the_time(path, station):
    """Adds 3 C to the air temperature of one station, in place, and puts the
    file's times back: the size and times are as before."""
    before = os.stat(path)
    if os.path.isdir(path):
        import zarr

        group = zarr.open_group(path, mode="r+")
        values = group["Ta"][:]
        values[:, station] += 3.0
        group["Ta"][:] = values
        for root, _, files in os.walk(path):
            for name in files:
                os.utime(os.path.join(root, name), ns=(before.st_atime_ns, before.st_mtime_ns))
    else:
        import netCDF4

        with netCDF4.Dataset(path, "a") as f:
            f["Ta"][:, station] = f["Ta"][:, station] + 3.0
        assert os.stat(path).st_size == before.st_size
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


@pytest.mark.parametrize("forcing, output", [("f.nc", "o.nc"), ("f.nc", "o.zarr"), ("fz.zarr", "o.zarr")])
def test_a_restart_after_an_edit_that_keeps_the_time_starts_afresh(scene, monkeypatch, forcing, output):
    real = _interrupted_after(monkeypatch, 3)
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites(forcing, "base/control.dat", output, chunk_sites=1, progress=False)
    _edit_in_place_keeping_the_time(forcing, 0)  # the station of the chunk already written
    monkeypatch.setattr(sites, "_prepare_chunk", real)
    with pytest.warns(RuntimeWarning, match="inputs of other content\\): starting afresh"):
        pointsnow.run_sites(forcing, "base/control.dat", output, chunk_sites=1, progress=False)
    pointsnow.run_sites(forcing, "base/control.dat", "fresh.nc", progress=False)
    opened = xr.open_zarr if output.endswith(".zarr") else xr.open_dataset
    with opened(output) as restarted, xr.open_dataset("fresh.nc") as fresh:
        assert_same_bits(restarted["SWE"].values, fresh["SWE"].values)  # every station from the edited forcing


@pytest.mark.parametrize("tamper, reason", [
    (lambda group: group["SWE"].__setitem__((slice(None), 0), np.nan), "chunk 0 is marked written but variable SWE is missing"),
    (lambda group: group["steps"].__setitem__(0, 0), "chunk 0 is marked written but a site marked ok did not run every step"),
    (lambda group: group["status"].__setitem__(0, 9), "chunk 0 is marked written but its sites have no status"),
])
def test_a_tampered_zarr_scratch_starts_afresh_and_never_gives_missing_sites_marked_ok(scene, monkeypatch, stations,  # noqa: F811
                                                                                      tamper, reason):
    import zarr

    real = _interrupted_after(monkeypatch, 3)
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites("f.nc", "base/control.dat", "o.zarr", chunk_sites=1, progress=False)
    tamper(zarr.open_group("o.zarr.partial", mode="r+"))
    monkeypatch.setattr(sites, "_prepare_chunk", real)
    with pytest.warns(RuntimeWarning, match=reason):
        summary = pointsnow.run_sites("f.nc", "base/control.dat", "o.zarr", chunk_sites=1, progress=False)
    assert list(summary["status"]) == ["ok"] * len(STATIONS)
    with xr.open_zarr("o.zarr") as result:
        for n, expected in enumerate(stations["outputs"]):
            assert_same_bits(result["SWE"].values[:, n], expected[:, 17])


def test_the_same_content_rewritten_is_taken_up(scene, monkeypatch):
    real = _interrupted_after(monkeypatch, 3)
    with pytest.raises(KeyboardInterrupt):
        pointsnow.run_sites("f.nc", "base/control.dat", "o.nc", chunk_sites=1, progress=False)
    content = (scene / "f.nc").read_bytes()
    os.remove("f.nc")
    (scene / "f.nc").write_bytes(content)  # a new file, a new time, the same content
    ran = []
    monkeypatch.setattr(sites, "_prepare_chunk", lambda plan, index, forcing=None: (ran.append(index), real(plan, index, forcing))[1])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pointsnow.run_sites("f.nc", "base/control.dat", "o.nc", chunk_sites=1, progress=False)
    assert [str(w.message) for w in caught if "starting afresh" in str(w.message)] == []
    assert ran == [1, 2, 3]


# --- Ctrl-C ----------------------------------------------------------------------------


@pytest.mark.parametrize("output, kept", [
    ("o.nc", 'pointsnow sites: interrupted: 1 of 4 sites are kept in "o.nc.partial"; the same command runs the others\n'),
    ("o.zarr", 'pointsnow sites: interrupted: 1 of 4 sites are kept in "o.zarr.partial"; the same command runs the others\n'),
])
def test_ctrl_c_of_the_sites_command_once_chunks_finished(scene, monkeypatch, capsys, output, kept):
    _interrupted_after(monkeypatch, 3)
    assert main(["sites", "f.nc", "base/control.dat", output, "--chunk-sites", "1", "--no-progress"]) == 130
    assert capsys.readouterr().err == kept


class _FakeCalibration:
    values = {"snowDensity": 400.0}
    history = pd.DataFrame({"generation": [0, 1]})
    runs = 30
    rmse_mm = 12.5
    initial = {"rmse_mm": 20.0}


@pytest.mark.parametrize("command, argv_tail, target", [
    ("sites", ["f.nc", "base/control.dat", "o.nc"], ("pointsnow.__main__", "_sites")),
    ("convert", ["in.nc", "folder"], ("pointsnow.__main__", "_convert")),
    ("calibrate", ["base/control.dat", "obs.txt", "--free", "snowDensity=300:500"], ("pointsnow.__main__", "_calibrate")),
    ("assimilate", ["base/control.dat", "obs.txt"], ("pointsnow._assimilate", "assimilate_command")),
])
@pytest.mark.parametrize("partial", [None, pd.DataFrame({"status": ["ok", "failed"], "peak_swe": [0.5, np.nan]}),
                                     np.arange(3.0), pd.Series([1.0, 2.0]), _FakeCalibration()],
                         ids=["nothing", "dataframe", "array", "series", "calibration"])
def test_ctrl_c_of_every_command_ends_with_130_and_one_line(scene, monkeypatch, capsys, command, argv_tail, target, partial):
    import importlib

    from pointsnow._interrupt import Interrupted

    def stopped(args):
        raise Interrupted("interrupted", partial=partial)

    monkeypatch.setattr(importlib.import_module(target[0]), target[1], stopped)
    assert main([command, *argv_tail]) == 130
    captured = capsys.readouterr()
    assert captured.err.count("\n") == 1 and captured.err.startswith(f"pointsnow {command}: interrupted"), captured.err


@pytest.mark.parametrize("output", ["o.nc", "o.zarr"])
def test_sigint_of_the_sites_command_once_a_chunk_is_written(scene, output):
    # The real signal, in a process of its own, once its first chunk is in.
    import signal

    writer = "_ZarrWriter" if output.endswith(".zarr") else "_NetcdfWriter"
    script = (f"import sys\nfrom pointsnow import _sites as sites\nfrom pointsnow.__main__ import main, _end\nreal = sites.{writer}.write\n"
              "def write(self, *args):\n    real(self, *args)\n    print('written', flush=True)\n    sys.stdin.readline()\n"
              f"sites.{writer}.write = write\n"
              f"_end(main(['sites', 'f.nc', 'base/control.dat', '{output}', '--chunk-sites', '1', '--no-progress']))\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        assert child.stdout.readline().strip() == "written"
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 130, err
    assert err == f'pointsnow sites: interrupted: 1 of 4 sites are kept in "{output}.partial"; the same command runs the others\n'


def test_outputs_take_the_modes_the_umask_gives(scene, meadow):
    # Not the 0600 of a temporary file: what the user's umask says, as any program's output.
    previous = os.umask(0o022)
    try:
        meadow.to_netcdf("m.nc")
        pointsnow.run_sites("f.nc", "base/control.dat", "o.zarr", progress=False)
        pointsnow.run_sites("f.nc", "base/control.dat", "o.nc", progress=False)
    finally:
        os.umask(previous)
    assert stat.S_IMODE(os.stat("m.nc").st_mode) == 0o644
    assert stat.S_IMODE(os.stat("o.nc").st_mode) == 0o644
    assert stat.S_IMODE(os.stat("o.zarr").st_mode) == 0o755
    assert stat.S_IMODE(os.stat(os.path.join("o.zarr", _core.store_mark_name)).st_mode) == 0o644


def test_the_sites_command_passes_output_units_and_compression(scene, capsys):
    assert main(["sites", "f.nc", "base/control.dat", "cli.nc", "--no-progress", "--output-units", "si",
                 "--compression", "4"]) == 0
    pointsnow.run_sites("f.nc", "base/control.dat", "call.nc", progress=False, output_units="si", compression=4)
    with xr.open_dataset("cli.nc") as cli, xr.open_dataset("call.nc") as call:
        assert cli["SWE"].attrs["units"] == "kg m-2" and cli["Ts"].attrs["units"] == "K"
        assert cli["SWE"].encoding["zlib"] and cli["SWE"].encoding["complevel"] == 4
        for name in ("SWE", "Ts", "Melt"):
            assert_same_bits(cli[name].values, call[name].values)
    capsys.readouterr()
    assert main(["sites", "f.nc", "base/control.dat", "refused.nc", "--no-progress", "--compression", "0"]) == 2
    assert capsys.readouterr().err.startswith("pointsnow sites: compression: expected a zlib level from 1 to 9")
    with pytest.raises(SystemExit) as refused:
        main(["sites", "f.nc", "base/control.dat", "refused.nc", "--output-units", "SI"])
    assert refused.value.code == 2 and "invalid choice: 'SI'" in capsys.readouterr().err
    assert not os.path.exists("refused.nc")
    with pytest.raises(SystemExit):
        main(["sites", "-h"])
    shown = " ".join(capsys.readouterr().out.split())
    assert "(default: model)" in shown and "--compression LEVEL" in shown and "default: none" in shown
