"""Ctrl-C in long calls: SIGINT raises KeyboardInterrupt within a second, and
the exception's `partial` keeps what finished, exactly."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import pointsnow
from conftest import EXAMPLES_DIR
from pointsnow._interrupt import Interrupted, call_interruptibly

CHILD = Path(__file__).with_name("interrupt_child.py")
FOREST = EXAMPLES_DIR / "conifer_forest" / "control.dat"


def interrupted(mode, delay):
    done = subprocess.run([sys.executable, str(CHILD), mode, str(FOREST), str(delay)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert not report.get("finished"), "the call ended before the signal: make it longer"
    assert report["type"] == "Interrupted"
    assert report["seconds_after_sigint"] < 1.0
    return report


def test_a_run_keeps_its_steps_and_state_up_to_the_interruption():
    report = interrupted("run", 0.5)
    assert 0 < report["steps"] < report["of"]
    # The partial run is the run of the records before the interruption, bit for
    # bit, and its state continues it.
    assert report["same_bits"] and report["same_state"] and report["same_console"]
    assert report["continues"]


def test_an_ensemble_keeps_the_summary_rows_of_the_members_that_finished():
    report = interrupted("ensemble", 0.5)
    assert 0 < report["rows"] < 400
    assert report["statuses"] == ["ok"]
    assert report["same_rows"]


def test_members_running_end_at_their_next_record():
    # Members of 150 seasons each: Ctrl-C does not wait for them to end.
    report = interrupted("long-members", 0.5)
    assert report["rows"] == 0


def test_a_dask_ensemble_keeps_the_summary_rows_of_the_chunks_that_finished():
    pytest.importorskip("distributed")
    report = interrupted("dask", 3.0)
    assert 0 < report["rows"] < 400 and report["rows"] % 10 == 0
    assert report["statuses"] == ["ok"]
    assert report["same_rows"]


def test_an_assimilation_keeps_its_members_and_bands_up_to_the_segment_that_finished():
    report = interrupted("assimilate", 0.5)
    assert report["kept"] == "Assimilation" and report["interrupted"]
    assert 0 < report["steps"] < report["of"] and report["at_last_step"]
    assert report["same_bands"] and report["same_members"]
    assert report["same_open_loop"]
    assert report["draws"]


def test_an_assimilation_on_dask_keeps_the_segments_every_member_finished():
    pytest.importorskip("distributed")
    report = interrupted("assimilate-dask", 4.0)
    assert report["kept"] == "Assimilation" and report["interrupted"]
    assert 0 < report["steps"] < report["of"] and report["at_last_step"]
    assert report["same_bands"] and report["same_members"]
    assert report["tasks_left"] == 0  # the members' actors are released
    assert report["draws"]


def test_es_mda_keeps_its_last_finished_iteration():
    # The first update's season ends after two seasons of 40 members (about
    # 1.2 s on an idle machine): the signal comes late enough on a loaded one.
    report = interrupted("es-mda", 8.0)
    assert report["kept"] == "Assimilation" and report["interrupted"]
    assert report["iterations_done"] >= 1
    assert report["steps"] == report["of"] and report["at_last_step"]


def test_a_calibration_keeps_its_best_values_and_history():
    report = interrupted("calibrate", 2.0)
    assert report["generations"] >= 1
    assert report["runs"] >= 40
    assert report["rmse_mm"] == pytest.approx(report["scored_rmse_mm"], abs=1e-9)
    assert report["rmse_mm"] == pytest.approx(report["history_best"], abs=1e-9)


def test_the_calibrate_command_prints_one_line_and_the_best_values_and_exits_130(tmp_path):
    deck = pointsnow.read_deck(FOREST)
    run = pointsnow.run(deck.replace(snowDensity=380))
    swe = run.output["SWE(m)"]
    days = swe.groupby(swe.index.normalize()).last()
    obs = tmp_path / "obs.txt"
    obs.write_text("".join(f"{t.year} {t.month} {t.day} {float(v):.6f}\n" for t, v in days.items()))
    command = [sys.executable, "-m", "pointsnow", "calibrate", str(FOREST), str(obs), "--free", "snowDensity=200:550",
               "--free", "rainThreshold=0:4", "--maxiter", "200", "--popsize", "20", "--threads", "2", "--progress"]
    started = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=os.environ)
    # The bar shows the first generation: the calibration is under way.
    seen = ""
    while "1/201" not in seen:
        chunk = started.stderr.read(1)
        assert chunk, "the command ended before its first generation"
        seen += chunk
    started.send_signal(signal.SIGINT)
    out, err = started.communicate(timeout=60)
    assert started.returncode == 130
    lines = [line for line in (seen + err).replace("\r", "\n").splitlines() if line.startswith("pointsnow calibrate")]
    assert len(lines) == 1, err
    assert "interrupted after" in lines[0] and "the best so far" in lines[0]
    assert "Traceback" not in err
    values = dict(line.split(" = ") for line in out.splitlines())
    assert set(values) == {"snowDensity", "rainThreshold"}
    assert 200 <= float(values["snowDensity"]) <= 550


def test_outside_the_main_thread_the_work_runs_in_the_calling_thread():
    seen = {}

    def work(control):
        seen["thread"] = threading.current_thread()
        return "done"

    thread = threading.Thread(target=lambda: seen.setdefault("result", call_interruptibly(work)))
    thread.start()
    thread.join()
    assert seen["result"] == "done" and seen["thread"] is thread


def test_an_error_of_the_work_is_raised_in_the_caller():
    def work(control):
        time.sleep(0.1)
        raise pointsnow.InputError("bad")

    with pytest.raises(pointsnow.InputError, match="bad"):
        call_interruptibly(work)


def test_interrupted_is_a_keyboard_interrupt_with_what_finished():
    stop = Interrupted("x", partial=[1, 2])
    assert isinstance(stop, KeyboardInterrupt) and stop.partial == [1, 2]
