"""Run by test_interrupt.py in a process of its own: a long call, SIGINT sent
to the process after a delay, and what the KeyboardInterrupt kept, as JSON on
standard output. (A signal that came after the call would end a test
session, so it is not sent to the test process itself.)"""

import json
import os
import signal
import sys
import threading
import time

import numpy as np
import pandas as pd

import pointsnow


def main():
    mode, control, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deck = pointsnow.read_deck(control)
    sent = {}

    def send_sigint():
        time.sleep(delay)
        sent["at"] = time.perf_counter()
        os.kill(os.getpid(), signal.SIGINT)

    def long_deck(copies):
        forcing = pd.concat([deck.forcing] * copies)
        forcing.index = pd.date_range(deck.forcing.index[0], periods=len(forcing), freq="h")
        return deck.with_forcing(forcing)

    def daily(run):
        swe = run.output["SWE(m)"]
        return swe.groupby(swe.index.normalize()).last().astype(np.float64)


    report = {}
    if mode == "run":
        work = long_deck(150)
        call = lambda: pointsnow.run(work)  # noqa: E731
    elif mode == "ensemble":
        work = deck
        members = pd.DataFrame({"member": [f"m{i}" for i in range(400)], "snowDensity": np.linspace(250, 550, 400)})
        call = lambda: pointsnow.run_ensemble(work, members, threads=2, progress=False)  # noqa: E731
    elif mode == "long-members":
        work = long_deck(150)  # each member about 4 s
        members = pd.DataFrame({"member": ["a", "b", "c", "d"], "snowDensity": [300, 350, 400, 450]})
        call = lambda: pointsnow.run_ensemble(work, members, threads=2, progress=False)  # noqa: E731
    elif mode == "calibrate":
        observed = daily(pointsnow.run(deck.replace(snowDensity=380, rainThreshold=2.0)))
        free = {"snowDensity": (200, 550), "rainThreshold": (0, 4)}
        call = lambda: pointsnow.calibrate(deck, observed, free, maxiter=50, popsize=20, tol=0, threads=2,  # noqa: E731
                                           progress=False)
    elif mode == "dask":
        from pointsnow import distributed
        from dask.distributed import Client, LocalCluster

        work = deck
        members = pd.DataFrame({"member": [f"m{i}" for i in range(400)], "snowDensity": np.linspace(250, 550, 400)})
        client = Client(LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None))
        call = lambda: distributed.run_ensemble(client, work, members, chunk_size=10, progress=False)  # noqa: E731
    elif mode in ("assimilate", "es-mda", "assimilate-dask"):
        sys.path.insert(0, str(os.path.join(os.path.dirname(control), "..", "python")))
        from assimilate_twin import synthetic_observations

        observed = synthetic_observations(deck)
        if mode == "assimilate":
            work = long_deck(8)
            call = lambda: pointsnow.assimilate(work, observed, members=200, threads=2, progress=False)  # noqa: E731
        elif mode == "assimilate-dask":
            from dask.distributed import Client, LocalCluster

            work = long_deck(8)
            client = Client(LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None))
            call = lambda: pointsnow.assimilate(work, observed, members=200, client=client)  # noqa: E731
        else:
            work = deck
            call = lambda: pointsnow.assimilate(work, observed, method="es-mda", members=40, iterations=400,  # noqa: E731
                                                threads=2, progress=False)
    threading.Thread(target=send_sigint, daemon=True).start()
    try:
        call()
        report["finished"] = True
    except KeyboardInterrupt as stop:
        report["seconds_after_sigint"] = time.perf_counter() - sent["at"]
        report["type"] = type(stop).__name__
        partial = getattr(stop, "partial", None)
        if mode == "run":
            k = len(partial.output)
            again = pointsnow.run(work.with_forcing(work.forcing.iloc[:k]))
            report["steps"] = k
            report["of"] = len(work.forcing)
            report["same_bits"] = bool(np.array_equal(again.output.to_numpy().view(np.uint32),
                                                      partial.output.to_numpy().view(np.uint32)))
            report["same_state"] = again.state == partial.state and partial.state.steps == k
            report["same_console"] = again.console == partial.console
            rest = pointsnow.run(work.with_forcing(work.forcing.iloc[k:k + 100]), start_state=partial.state)
            whole = pointsnow.run(work.with_forcing(work.forcing.iloc[:k + 100]))
            report["continues"] = bool(np.array_equal(rest.output.to_numpy().view(np.uint32),
                                                      whole.output.to_numpy()[k:].view(np.uint32)))
        elif mode in ("assimilate", "es-mda", "assimilate-dask"):
            report["kept"] = type(partial).__name__
            report["interrupted"] = partial.interrupted
            report["steps"] = len(partial.swe)
            report["of"] = len(work.forcing)
            report["at_last_step"] = bool(partial.interrupted_at == partial.swe.index[-1])
            report["iterations_done"] = partial.iterations_done
            report["draws"] = "<svg" in partial.svg()
            if mode == "assimilate-dask":
                # The actors are released: the scheduler forgets their tasks.
                tasks = lambda dask_scheduler: len(dask_scheduler.tasks)  # noqa: E731
                waited = time.perf_counter()
                while client.run_on_scheduler(tasks) and time.perf_counter() - waited < 10:
                    time.sleep(0.1)
                report["tasks_left"] = client.run_on_scheduler(tasks)
            if mode in ("assimilate", "assimilate-dask"):
                # The same assimilation of the steps that finished, with the
                # observations of those steps, gives the same members and bands
                # (run locally: a client gives the local numbers).
                k = len(partial.swe)
                steps = partial.observations.set_index("time")["step"]
                again = pointsnow.assimilate(work.with_forcing(work.forcing.iloc[:k]),
                                             observed[observed.index.isin(steps.index[steps < k])], members=200,
                                             threads=2, progress=False)
                report["same_bands"] = bool(np.array_equal(again.swe.to_numpy(), partial.swe.to_numpy())
                                            and np.array_equal(again.depth.to_numpy(), partial.depth.to_numpy()))
                report["same_members"] = bool(again.members.equals(partial.members))
                # Run locally, the open loop advances in the filter's pass: its bands reach the same step.
                report["same_open_loop"] = bool(partial.open_loop_swe is not None and np.array_equal(
                    again.open_loop_swe.to_numpy(), partial.open_loop_swe.to_numpy()))
        elif mode == "long-members":
            report["rows"] = len(partial)
        elif mode in ("ensemble", "dask"):
            report["rows"] = len(partial)
            report["statuses"] = sorted(set(partial["status"]))
            alone = pointsnow.run_ensemble(work, members[members["member"].isin(partial["member"])], progress=False)
            report["same_rows"] = bool(alone.equals(partial))
        else:
            report["generations"] = len(partial.history)
            report["runs"] = partial.runs
            report["values"] = {k: float(v) for k, v in partial.values.items()}
            rmse, _, _ = pointsnow.calibrate_score(partial.deck, observed)
            report["rmse_mm"] = partial.rmse_mm
            report["scored_rmse_mm"] = rmse
            report["history_best"] = float(partial.history["best_rmse_mm"].iloc[-1])
    print(json.dumps(report), flush=True)
    if mode in ("dask", "assimilate-dask"):
        client.close()


if __name__ == "__main__":  # the Dask workers' processes import this file
    main()
