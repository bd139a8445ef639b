#!/usr/bin/env python3
"""Writes a synthetic hourly forcing file for whole-run benchmarks.

usage: make_forcing.py RECORDS [SEED] > forcing.dat

The records start on 1 October 2000 at hour 0 with no snow, and follow a
seasonal and daily cycle of air temperature with a random synoptic anomaly,
storms of a dozen hours or so (snow in winter, rain in summer), gusty wind
with an occasional calm, and a daily temperature range for the radiation
estimate (radiation option 0: measured shortwave and net radiation are 0).
The same RECORDS and SEED always give the same file.
"""
import math
import random
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    records = int(argv[1])
    rng = random.Random(int(argv[2]) if len(argv) > 2 else 1)
    out = sys.stdout
    out.write('10 1 2000 0 1 0 0 0 0 -9999\n0 4 1\n')
    anomaly = 0.0      # synoptic air temperature anomaly (C)
    storm_hours = 0    # hours left of the current storm
    intensity = 0.0    # precipitation rate of the current storm (m/hr)
    day_range = 10.0   # diurnal temperature range of the day (C)
    lines = []
    for t in range(records):
        hour = t % 24
        day = t / 24.0 + 274.0  # day of the year, starting on 1 October
        if hour == 0:
            day_range = 6.0 + 8.0 * rng.random()
        anomaly = 0.98 * anomaly + rng.gauss(0.0, 0.6)
        Ta = (2.0 - 12.0 * math.cos(2.0 * math.pi * (day - 15.0) / 365.25)
              + 0.4 * day_range * math.cos(2.0 * math.pi * (hour - 15) / 24.0) + anomaly)
        if storm_hours == 0 and rng.random() < 0.012:
            storm_hours = 1 + int(rng.expovariate(1.0 / 12.0))
            intensity = 0.0003 + 0.0017 * rng.random()
        P = 0.0
        if storm_hours > 0:
            storm_hours -= 1
            P = intensity * (0.5 + rng.random())
        V = 0.0 if rng.random() < 0.01 else 0.4 + 4.0 * rng.random() ** 2
        RH = min(1.0, max(0.3, 0.72 + (0.2 if P > 0 else 0.0) + rng.gauss(0.0, 0.08)))
        lines.append(f'{Ta:.3f} {P:.7f} {V:.2f} {RH:.3f} {day_range:.2f} 0.00 0.00 2.000 800.00\n')
        if len(lines) == 10000:
            out.write(''.join(lines))
            lines.clear()
    out.write(''.join(lines))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
