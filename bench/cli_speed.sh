#!/usr/bin/env bash
# Whole runs of two pointsnow programs on the same decks, timed in turn run
# for run (so that both see the same load of the machine), the fastest of N
# counting, and their output files and console lines compared byte for byte.
#
#   bench/cli_speed.sh [--repeat N] NEW_POINTSNOW BASE_POINTSNOW DECK_DIR...
#
# Each DECK_DIR holds control.dat and the files it names, with the output file
# named out.dat; the runs happen in a scratch copy of it. Prints one line per
# deck: steps, best wall time of each program, steps per second of each, the
# speed-up, and "same" when both wrote the same bytes (exit status 1 otherwise).
set -euo pipefail

repeat=7
if [[ "${1:-}" == --repeat ]]; then repeat=$2; shift 2; fi
if [[ $# -lt 3 ]]; then sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
new=$(realpath "$1")
base=$(realpath "$2")
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Wall time (ns) of one run of program $1 in the current directory; its output
# file and console are kept as out.$2 and console.$2.
time_run() {
  local start end
  rm -f out.dat
  start=$(date +%s%N)
  "$1" control.dat >"console.$2"
  end=$(date +%s%N)
  mv out.dat "out.$2"
  echo $((end - start))
}

status=0
printf '%-24s %9s %9s %9s %11s %11s %8s %6s\n' deck steps "new s" "base s" "new st/s" "base st/s" speed-up bytes
for deck in "$@"; do
  name=$(basename "$deck")
  rm -rf "${scratch:?}"/*
  cp "$deck"/{control,param,site,tf,forcing}.dat "$scratch/"
  cd "$scratch"
  best_new=""
  best_base=""
  for ((i = 0; i < repeat; i++)); do
    ns=$(time_run "$new" new)
    if [[ -z "$best_new" || $ns -lt $best_new ]]; then best_new=$ns; fi
    ns=$(time_run "$base" base)
    if [[ -z "$best_base" || $ns -lt $best_base ]]; then best_base=$ns; fi
  done
  same=same
  if ! cmp -s out.new out.base || ! cmp -s console.new console.base; then same=DIFFER; status=1; fi
  steps=$(($(wc -l <out.new) / 3))
  awk -v n="$name" -v s="$steps" -v a="$best_new" -v b="$best_base" -v o="$same" \
    'BEGIN {printf "%-24s %9d %9.4f %9.4f %11.0f %11.0f %7.2fx %6s\n", n, s, a / 1e9, b / 1e9, s / (a / 1e9),
            s / (b / 1e9), b / a, o}'
  cd - >/dev/null
done
exit $status
