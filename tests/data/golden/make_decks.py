#!/usr/bin/env python3
"""Builds the golden decks from the reference decks and records their output.

usage: make_decks.py [--program POINTSNOW] [CASE ...]

Without --program it writes the input files of every case (or of the CASEs
named) from the reference decks in ../reference: the forcing records of a
reference deck, cut to the number of steps of the case, under a header with
the case's options, and the parameter, site and transmission-factor files of
that deck with the case's changes. The bundled example sites of examples/ are copied whole. With --program it also runs that pointsnow
in each case folder and stores its output and console as expected_out.dat and
expected_console.txt, and, for the cases that ask for it, the output of
`--conserve-mass` as expected_out_conserve.dat and expected_console_conserve.txt.

The expected files are the record of one build: regenerate them only with a
build whose output is known to be right, never to make a failing guard pass.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, '..', 'reference')

# Every case: the reference deck whose forcing records it reuses, the number
# of records kept, the forcing header (time step, initial state, options),
# the radiation option of the control file, changes to the parameter file
# (element number -> value), to the site file (element number -> value,
# 'slope', 'aspect', 'latitude'), and whether it is also run with
# --conserve-mass.
CASES = {
    'open_rad0_cond4_dt1': dict(
        source='open_hourly_rad1', steps=1000, dt=1, cond=4, ground=1, rad=0,
        params={22: 1.0}),
    'open_rad2_cond3_ground3_dt1': dict(
        source='open_hourly_rad1', steps=1000, dt=1, cond=3, ground=3, rad=2,
        params={20: 1.0}, site={3: 1.5}, tsInitial=-3),
    'open_rad3_cond0_dt6': dict(
        source='open_dt6_rad3_ground2', steps=700, dt=6, cond=0, ground=1, rad=3,
        site={3: 2.0}),
    'open_rad1_cond2_ground2_dt6': dict(
        source='open_dt6_rad3_ground2', steps=700, dt=6, cond=2, ground=2, rad=1,
        params={9: 0.0}, site={1: 1.3}, skip=4),
    'forest_rad1_cond1_ground2_dt1': dict(
        source='forest_spring_rad2', steps=1200, dt=1, cond=1, ground=2, rad=1,
        params={22: 1.0}, conserve=True),
    'forest_rad3_cond4_ground3_dt1': dict(
        source='forest_spring_rad2', steps=800, dt=1, cond=4, ground=3, rad=3,
        params={20: 0.5}, conserve=True),
    'forest_rad2_cond3_dt3': dict(
        source='forest_dt3_rad0_cond2', steps=800, dt=3, cond=3, ground=1, rad=2,
        site={9: 3.0}, conserve=True),
    'forest_rad1_cond4_dt2': dict(
        source='forest_dt3_rad0_cond2', steps=600, dt=2, cond=4, ground=1, rad=1,
        conserve=True),
    'forest_loaded_rad0_cond2_dt24': dict(
        source='forest_daily_loaded', steps=300, dt=24, cond=2, ground=1, rad=0,
        site={8: 9.0}, SWEc=0.02, conserve=True),
    'forest_loaded_rad3_cond5_dt24': dict(
        source='forest_daily_loaded', steps=300, dt=24, cond=5, ground=2, rad=3,
        conserve=True),
    'forest_sparse_rad0_cond4_dt3': dict(
        source='forest_dt3_rad0_cond2', steps=800, dt=3, cond=4, ground=1, rad=0,
        params={22: 1.0}, site={5: 0.4, 6: 8.0, 7: 1.5, 9: 2.0}, conserve=True),
    'forest_no_cover_rad1_cond4_dt1': dict(
        source='open_hourly_rad1', steps=240, dt=1, cond=4, ground=1, rad=1,
        site={5: 0.0, 6: 10.0, 7: 2.0}, conserve=True),
    'slope_north_forest_rad0_cond3_dt1': dict(
        source='slope_south_ground3_cond1', steps=800, dt=1, cond=3, ground=2, rad=0,
        site={5: 0.8, 6: 15.0, 7: 2.5, 'slope': 30.0, 'aspect': 0.0}, SWEc=0.001, conserve=True),
    'slope_east_rad1_cond4_ground3_dt1': dict(
        source='slope_south_ground3_cond1', steps=1000, dt=1, cond=4, ground=3, rad=1,
        params={20: 1.0}, site={'slope': 15.0, 'aspect': 90.0}),
    'slope_west_polar_rad0_cond2_dt1': dict(
        source='open_hourly_rad1', steps=800, dt=1, cond=2, ground=1, rad=0,
        site={'slope': 10.0, 'aspect': 270.0, 'latitude': 68.0}),
    'slope_south_forest_southern_rad2_dt1': dict(
        source='forest_spring_rad2', steps=800, dt=1, cond=4, ground=1, rad=2,
        site={'slope': 20.0, 'aspect': 180.0, 'latitude': -35.0}, conserve=True),
}


def numbers(path):
    return open(path).read().split()


def write_case(name, case):
    src = os.path.join(REFERENCE, case['source'])
    out = os.path.join(HERE, name)
    os.makedirs(out, exist_ok=True)

    forcing = open(os.path.join(src, 'forcing.dat')).read().splitlines()
    header = forcing[0].split()
    month, day, year, hour = header[0:4]
    Ub, SWE, tausn, SWEc, tsInitial = header[5:10]
    SWEc = str(case.get('SWEc', SWEc))
    tsInitial = str(case.get('tsInitial', tsInitial))
    records = forcing[2:2 + case['steps'] + case.get('skip', 0)]
    with open(os.path.join(out, 'forcing.dat'), 'w') as f:
        f.write(f"{month} {day} {year} {hour} {case['dt']} {Ub} {SWE} {tausn} {SWEc} {tsInitial}\n")
        f.write(f"{case.get('skip', 0)} {case['cond']} {case['ground']}\n")
        f.write('\n'.join(records) + '\n')

    params = numbers(os.path.join(src, 'param.dat'))[:32]
    for n, value in case.get('params', {}).items():
        params[n - 1] = repr(value)
    with open(os.path.join(out, 'param.dat'), 'w') as f:
        f.write(' '.join(params) + '\n')

    site_values = numbers(os.path.join(src, 'site.dat'))[:12]
    positions = {'slope': 10, 'aspect': 11, 'latitude': 12}
    for key, value in case.get('site', {}).items():
        site_values[positions.get(key, key) - 1] = repr(value)
    with open(os.path.join(out, 'site.dat'), 'w') as f:
        f.write(' '.join(site_values[:9]) + '\n' + ' '.join(site_values[9:]) + '\n')

    shutil.copyfile(os.path.join(src, 'tf.dat'), os.path.join(out, 'tf.dat'))
    with open(os.path.join(out, 'control.dat'), 'w') as f:
        f.write('forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n' + str(case['rad']) + '\n')


def record(name, case, program):
    deck = os.path.join(HERE, name)
    variants = [('', [])]
    if case.get('conserve'):
        variants.append(('_conserve', ['--conserve-mass']))
    for suffix, options in variants:
        with tempfile.TemporaryDirectory() as run:
            for file in ('control.dat', 'param.dat', 'site.dat', 'tf.dat', 'forcing.dat'):
                shutil.copyfile(os.path.join(deck, file), os.path.join(run, file))
            result = subprocess.run([program] + options + ['control.dat'], cwd=run, capture_output=True, text=True)
            if result.returncode != 0:
                sys.exit(f'{name}{suffix}: pointsnow ended with status {result.returncode}: {result.stderr}')
            shutil.copyfile(os.path.join(run, 'out.dat'), os.path.join(deck, f'expected_out{suffix}.dat'))
            with open(os.path.join(deck, f'expected_console{suffix}.txt'), 'w') as f:
                f.write(result.stdout)


# The bundled example sites join the guard as they were when it was made:
# their decks are copied whole from examples/<site>.
EXAMPLES = {
    'example_alpine_meadow': dict(example='alpine_meadow'),
    'example_conifer_forest': dict(example='conifer_forest', conserve=True),
}
EXAMPLE_DIR = os.path.join(HERE, '..', '..', '..', 'examples')


def copy_example(name, case):
    out = os.path.join(HERE, name)
    os.makedirs(out, exist_ok=True)
    for file in ('control.dat', 'param.dat', 'site.dat', 'tf.dat', 'forcing.dat'):
        shutil.copyfile(os.path.join(EXAMPLE_DIR, case['example'], file), os.path.join(out, file))


def main(argv):
    program = None
    if '--program' in argv:
        at = argv.index('--program')
        program = os.path.abspath(argv[at + 1])
        del argv[at:at + 2]
    names = argv[1:] or list(CASES) + list(EXAMPLES)
    for name in names:
        if name in EXAMPLES:
            case = EXAMPLES[name]
            copy_example(name, case)
        else:
            case = CASES[name]
            write_case(name, case)
        if program:
            record(name, case, program)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
