"""The command line of the Python package.

    python3 -m pointsnow convert IN.nc FOLDER [options]
    python3 -m pointsnow calibrate CONTROL OBS --free NAME=LOW:HIGH ... [options]
    python3 -m pointsnow assimilate CONTROL OBS [--method pf|pbs|es-mda] [--holdout K] [options]
    python3 -m pointsnow sites FORCING BASE_CONTROL OUTPUT [options]

Failures print "pointsnow <command>: <message>" on standard error and exit
with status 2 (bad input) or 3 (an output cannot be written, or memory runs
out); sites ends with
1 when some sites stopped or failed (each marked in the output). Ctrl-C ends a
command with one line on standard error and status 130; a calibration then
prints the best values so far.
"""

from __future__ import annotations

import argparse
import copy
import os
import shlex
import signal
import sys
import threading
import warnings

from . import _core
from ._errors import InputError, ModelStopped, OutputError

EXIT_BAD_INPUT = 2
EXIT_OUTPUT_FAILED = 3
EXIT_SITES_FAILED = 1  # sites: some sites stopped or failed, the output is whole


def _reals(text, count, option):
    parts = text.split(",")
    if len(parts) != count:
        raise InputError(f"option {option}: expected {count} numbers separated by commas, found \"{text}\"")
    try:
        return tuple(_core.read_double(p) for p in parts)  # the number grammar of the input files
    except InputError:
        raise InputError(f"option {option}: expected {count} numbers separated by commas, found \"{text}\"") from None


def _convert(args):
    from ._forcing import from_netcdf

    converted = from_netcdf(
        args.input,
        hour_offset=args.hour_offset,
        initial_state=_reals(args.initial_state, 5, "--initial-state"),
        conduction=args.conduction,
        ground_heat=args.ground_heat,
        transmission_coefficients=_reals(args.transmission_coefficients, 2, "--transmission-coefficients"),
    )
    latitude = args.latitude
    if latitude is None and converted.latitude is None:
        raise InputError(f"{args.input}: no latitude: the file has no variable lat or latitude; give it with --latitude DEG")
    paths = converted.write(args.folder, latitude=latitude)
    times = converted.forcing.index
    print(f"wrote {len(converted.forcing)} hourly records, {times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M}, "
          f"to {paths['forcing']}")
    from ._shared import number_text

    lat = latitude if latitude is not None else converted.latitude
    print(f"site {paths['site']}: mean air pressure {converted.pressure_text} Pa, latitude {number_text(lat)}")
    # pointsnow takes the relative names of a control file from the current directory.
    print(f"run it with: cd {shlex.quote(args.folder)} && pointsnow control.dat")


def _calibrate(args):
    from ._calibrate import calibrate_command

    calibrate_command(args)


def _sites(args):
    from ._sites import run_sites

    mapping = {}
    for pair in args.variable or []:
        if "=" not in pair:
            raise InputError(f'option --variable: expected QUANTITY=NAME, found "{pair}"')
        key, name = pair.split("=", 1)
        mapping[key.strip()] = name.strip()
    client = None
    if args.scheduler:
        from dask.distributed import Client

        client = Client(args.scheduler)
    outputs = args.output_variables.split(",") if args.output_variables else None
    try:
        summary = run_sites(args.forcing, args.base, args.output, mapping or None, args.threads, client,
                            output_variables=outputs, chunk_sites=args.chunk_sites, solar_time=args.solar_time,
                            forcing_time=args.forcing_time, conserve_mass=args.conserve_mass,
                            progress=False if args.no_progress else None, restart=not args.no_restart,
                            max_gap=args.max_gap, output_units=args.output_units, compression=args.compression,
                            accept_units=args.accept_units)
    finally:
        if client is not None:
            client.close()
    counts = summary["status"].value_counts()
    told = ", ".join(f"{counts[k]} {k}" for k in ("ok", "stopped", "failed", "skipped") if k in counts)
    print(f"wrote {len(summary)} sites to {args.output}: {told}")
    # As pointsnow-ensemble: sites that stopped or failed (their messages are in the output) end with 1.
    return EXIT_SITES_FAILED if summary["status"].isin(["stopped", "failed"]).any() else 0


class _HelpFormatter(argparse.HelpFormatter):
    """Help that shows every option's default: "(default: X)" after its
    help, also for an option given no help text; none for a flag (off unless
    given) or an option whose default is None (nothing chosen)."""

    def _shown_default(self, action):
        default = action.default
        if not action.option_strings or default is None or default is False or default == argparse.SUPPRESS:
            return None
        if action.nargs == 0:  # a flag: store_true, store_const
            return None
        if action.help and "%(default)" in action.help:
            return None
        return default

    def _format_action(self, action):
        default = self._shown_default(action)
        if default is not None:
            action = copy.copy(action)
            action.help = f"{action.help} (default: %(default)s)" if action.help else "default: %(default)s"
        return super()._format_action(action)


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m pointsnow", formatter_class=_HelpFormatter,
                                     description="pointsnow from Python: conversion, calibration, assimilation and "
                                     "many sites (man pointsnow-python).")
    parser.add_argument("--version", action="version", version=f"pointsnow {_core.__version__}",
                        help="print the version (that of the pointsnow program) and exit")
    commands = parser.add_subparsers(dest="command", required=True)

    convert = commands.add_parser(
        "convert",
        help="convert a NetCDF forcing file (one site, hourly) to a deck",
        description="Converts a CF NetCDF forcing file (time, SWdown, LWdown, Rainf, Snowf, Tair, Qair, Wind, Psurf; one "
        "site, hourly) to a deck in FOLDER: control.dat (radiation option 2), forcing.dat, tf.dat, param.dat with the "
        "typical values and site.dat for an open site with the file's mean pressure and latitude. A conversion that "
        "fails writes nothing.",
    )
    convert.add_argument("input", metavar="IN.nc")
    convert.add_argument("folder", metavar="FOLDER")
    convert.add_argument("--hour-offset", type=int, default=0, metavar="H", help="whole hours added to every time (UTC to local solar time)")
    convert.add_argument("--latitude", type=float, default=None, metavar="DEG", help="site latitude when the file has no lat variable")
    convert.add_argument("--initial-state", default="0,0,0,0,-9999", metavar="UB,SWE,TAUSN,SWEC,TS",
                         help="the header's initial state: energy content (kJ/m2), SWE (m), snow surface age, canopy "
                         "snow (m), surface temperature (C; -9999: from the energy content)")
    convert.add_argument("--conduction", type=int, default=4, metavar="N", help="the header's conduction method")
    convert.add_argument("--ground-heat", type=int, default=1, metavar="N", help="the header's ground heat option")
    convert.add_argument("--transmission-coefficients", default="0.8,2.4", metavar="A,C",
                         help="the atmospheric transmission coefficients of tf.dat")
    convert.set_defaults(action=_convert)

    calibrate = commands.add_parser(
        "calibrate",
        help="fit values of a deck to observed snow water equivalent",
        description="Minimises the daily RMSE of snow water equivalent against OBS (year month day SWE in m per line) "
        "by differential evolution over the --free values, each generation one ensemble run.",
    )
    calibrate.add_argument("pairs", metavar="CONTROL OBS", nargs="+",
                           help="a control file and its observation file; more pairs fit several seasons together")
    calibrate.add_argument("--free", action="append", required=True, metavar="NAME=LOW:HIGH", help="a value to fit and its bounds")
    calibrate.add_argument("--seed", type=int, default=0, help="seed of the differential evolution")
    calibrate.add_argument("--maxiter", type=int, default=60, help="generations at most")
    calibrate.add_argument("--popsize", type=int, default=15, help="population per free value")
    calibrate.add_argument("--threads", type=int, default=None, help="threads of each generation (default: every core)")
    calibrate.add_argument("--conserve-mass", action="store_true", help="as pointsnow --conserve-mass")
    calibrate.add_argument("--accept-units", action="store_true",
                           help="as pointsnow --accept-units: fit a forcing wrong in most records as it is (without "
                                "it such a forcing is refused before the fit, naming the unit that explains it)")
    calibrate.add_argument("--holdout", metavar="K|START:END|season:N", default=None,
                           help="withhold observed days from the fit and score them: every K-th day, the days from "
                                "START to END (YYYY-MM-DD), or the whole N-th pair (from 1) of a joint fit")
    calibrate.add_argument("--keep-every", type=int, default=None, metavar="K",
                           help="fit to every K-th observed day only and score the others")
    calibrate.add_argument("--scheduler", default=None, metavar="ADDRESS", help="run the generations on this Dask scheduler")
    calibrate.add_argument("--write-params", metavar="FILE", help="write the calibrated parameter file")
    calibrate.add_argument("--write-deck", metavar="FOLDER", help="write the whole calibrated deck")
    calibrate.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                           help="a progress bar of the generations on standard error (default: when it is a terminal)")
    calibrate.set_defaults(action=_calibrate)

    from ._assimilate import add_command as add_assimilate

    add_assimilate(commands)
    sites = commands.add_parser(
        "sites",
        help="run every site of a CF NetCDF or Zarr forcing into one CF output",
        description="Runs the base deck at every station (dims time, station) or grid cell (time, y, x) of FORCING, "
        "each with its own forcing and its own values (variables on the site dims named as members-file columns: "
        "latitude, slope, snowDensity, ...), and writes OUTPUT (NetCDF, or Zarr for a name ending in .zarr). Sites "
        "that cannot run are marked in OUTPUT with their message; the others go on.",
    )
    sites.add_argument("forcing", metavar="FORCING")
    sites.add_argument("base", metavar="BASE_CONTROL")
    sites.add_argument("output", metavar="OUTPUT")
    sites.add_argument("--variable", action="append", metavar="QUANTITY=NAME",
                       help="the file's variable for a quantity (Ta, P, V, RH, QsiObs, ...), before standard names and names")
    sites.add_argument("--output-variables", metavar="A,B,...", help="output columns (SWE, Ts, ...) and depth; default SWE,depth,Ts,Melt,SWEc,MassError")
    sites.add_argument("--threads", type=int, default=None, help="threads of each chunk (default: every core)")
    sites.add_argument("--chunk-sites", type=int, default=128, metavar="N", help="sites read, run and written at a time")
    sites.add_argument("--solar-time", action="store_true", help="run each site on local solar time from its longitude")
    sites.add_argument("--forcing-time", choices=("start", "end"), default=None,
                       help="what a forcing time labels (default: the time bounds, else start)")
    sites.add_argument("--conserve-mass", action="store_true", help="as pointsnow --conserve-mass")
    sites.add_argument("--scheduler", default=None, metavar="ADDRESS", help="run the chunks on this Dask scheduler")
    sites.add_argument("--no-progress", action="store_true", help="no progress bar, even on a terminal")
    sites.add_argument("--no-restart", action="store_true", help="start afresh, not from the chunks in OUTPUT.partial")
    sites.add_argument("--max-gap", type=float, default=None, metavar="HOURS",
                       help="fill gaps of missing forcing up to HOURS long (linear in time, no precipitation); "
                            "default: a gap fails its site")
    sites.add_argument("--output-units", choices=("model", "si"), default="model",
                       help="units of the output variables: the model's (m, m/hr, C, kJ/m2/hr), or si (water in "
                            "kg m-2 and kg m-2 s-1, temperatures in K, energy fluxes in W m-2)")
    sites.add_argument("--compression", type=int, default=None, metavar="LEVEL",
                       help="zlib level 1 to 9 of a NetCDF output; default: none")
    sites.add_argument("--accept-units", action="store_true",
                       help="as pointsnow --accept-units: run every site's forcing as it is, also where it is wrong in "
                            "most records (as in another unit); without it such a site fails with the unit that explains it")
    sites.set_defaults(action=_sites)
    for command in commands.choices.values():  # the commands' own help shows the defaults too
        command.formatter_class = _HelpFormatter
    return parser


#: Exit status after Ctrl-C (128 + SIGINT), as the programs end.
EXIT_INTERRUPTED = 130


def _interrupted(program, error):
    """One line for Ctrl-C (and what is kept, when the command keeps
    something), and the best values so far of a calibration. Whatever the
    partial result is (a per-site DataFrame, an assimilation, nothing), this
    prints and returns 130."""
    partial = getattr(error, "partial", None)
    values = getattr(partial, "values", None)
    history = getattr(partial, "history", None)
    kept = getattr(error, "kept", None)
    if isinstance(values, dict) and values and history is not None and hasattr(partial, "runs"):
        generations = len(partial.history)
        print(f"{program}: interrupted after {generations} generations ({partial.runs} runs): the best so far, "
              f"RMSE {partial.rmse_mm:.2f} mm (from {partial.initial.get('rmse_mm', float('nan')):.2f}):",
              file=sys.stderr)
        for name, value in values.items():
            print(f"{name} = {value:.9g}")
    elif kept:
        print(f"{program}: interrupted: {_core.printable_message(str(kept))}", file=sys.stderr)
    else:
        print(f"{program}: interrupted", file=sys.stderr)
    return EXIT_INTERRUPTED


def main(argv=None):
    if threading.current_thread() is threading.main_thread() and signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        # Started with SIGINT ignored (a background job of a script): Ctrl-C or
        # kill -INT still stops a command and keeps what finished, as the
        # programs do.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    args = _parser().parse_args(argv)
    program = f"pointsnow {args.command}"

    def show_warning(message, category, filename, lineno, file=None, line=None):
        # One line, as the programs write their warnings, not Python's
        # source file and line.
        text = _core.printable_message(str(message))
        if not text.startswith(program):
            text = f"{program}: warning: {text}"
        print(text, file=file or sys.stderr)

    try:
        with warnings.catch_warnings():
            warnings.showwarning = show_warning
            status = args.action(args)
    except KeyboardInterrupt as error:
        return _interrupted(program, error)
    except (InputError, ModelStopped) as error:
        # Every message through the printable guard, as the programs' messages.
        print(f"{program}: {_core.printable_message(str(error))}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except OutputError as error:
        print(f"{program}: {_core.printable_message(str(error))}", file=sys.stderr)
        return EXIT_OUTPUT_FAILED
    except MemoryError:
        # As the programs end on bad_alloc (the extension's bad_alloc arrives as a MemoryError): one line, status
        # 3. Every output is written whole or not at all, so what was written before stays as it was.
        print(f"{program}: out of memory: the command stops here (what it has written stays as it was written)",
              file=sys.stderr)
        return EXIT_OUTPUT_FAILED
    return status if isinstance(status, int) else 0


def _end(status):
    """Exits with `status`; without the library's exit handlers when HDF5
    failed to write a file it holds open (it would crash closing it)."""
    from . import _outputs

    if _outputs.hdf5_file_left_open:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    sys.exit(status)


if __name__ == "__main__":
    try:
        _end(main())
    except KeyboardInterrupt:  # before the command began (while importing, say)
        print("python3 -m pointsnow: interrupted", file=sys.stderr)
        sys.exit(EXIT_INTERRUPTED)
