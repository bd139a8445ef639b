#!/usr/bin/env python3
"""Speed of handing members to the core: the per-site values of many sites
(and a DataFrame of members) as text cells, as they crossed before, and as
columns of numbers, as they cross now; both read by the core's one reading
of a members table (`_core.check_members`), which every run does first.

    PYTHONPATH=build/python python3 bench/members_handoff_bench.py [--members 100000] [--repeat 3]

Prints the best time of each door and their ratio. On a shared machine the
figures vary with the load.
"""

import argparse
import time

import numpy as np
import pandas as pd

from pointsnow import _core
from pointsnow import members_table
from pointsnow._ensemble import _cell


def best(repeat, work):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    n = args.members
    values = {
        "latitude": rng.uniform(35, 65, n).astype(np.float32),
        "slope": rng.uniform(0, 30, n),
        "aspect": rng.uniform(0, 360, n),
        "snowDensity": rng.uniform(250, 500, n),
        "canopyCover": rng.uniform(0.0, 0.9, n),
    }
    names = [f"s{i}" for i in range(n)]
    columns = ["member"] + list(values)

    def as_text():
        data = list(values.values())
        rows = [[names[s]] + [_cell(d[s]) for d in data] for s in range(n)]
        _core.check_members(columns, rows, "site", list(range(1, n + 1)))

    def as_numbers():
        table = _core.MemberColumns()
        table.source, table.lines = "site", list(range(1, n + 1))
        table.add_text("member", names)
        for name, d in values.items():
            d = np.asarray(d, dtype=np.float64)
            table.add_numbers(name, d, np.isfinite(d))
        _core.check_members(table)

    frame = pd.DataFrame({"member": names, **values})

    def frame_numbers():
        members_table(frame)._check()

    text, numbers, frame_time = best(args.repeat, as_text), best(args.repeat, as_numbers), best(args.repeat, frame_numbers)
    print(f"{n} members x {len(values)} values")
    print(f"  text cells (before):        {text:8.3f} s  ({1e6 * text / n:6.2f} us a member)")
    print(f"  columns of numbers (now):   {numbers:8.3f} s  ({1e6 * numbers / n:6.2f} us a member)  "
          f"{text / numbers:5.1f} x faster")
    print(f"  a DataFrame's members (now): {frame_time:7.3f} s  ({1e6 * frame_time / n:6.2f} us a member)")


if __name__ == "__main__":
    main()
