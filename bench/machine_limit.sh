#!/usr/bin/env bash
# The machine's own limit for independent runs: N single-thread
# pointsnow-ensemble processes started at once, each with the same members
# (no process shares anything with another), against one of them alone.
#
#   bench/machine_limit.sh [--repeat R] [--members M] [--example NAME] [ENSEMBLE] [N...]
#
# ENSEMBLE defaults to build/ensemble/pointsnow-ensemble, NAME to
# conifer_forest, M to 100 members (snowDensity varied), N to 1 4 8 and every
# core. For each N prints the best wall time of R rounds (default 3) and the
# member-steps per second of all processes, per process, and per process as a
# share of one alone. On a machine shared with other work the shares fall with
# the load.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
repeat=3
members=100
example=conifer_forest
while [[ $# -gt 0 ]]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --example) example=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
ensemble=$(realpath "${1:-$root/build/ensemble/pointsnow-ensemble}")
[[ $# -gt 0 ]] && shift
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(1 4 8 "$(nproc)")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root/examples/$example"/{control,param,site,tf,forcing}.dat "$scratch/"
awk -v n="$members" 'BEGIN {print "member,snowDensity"; for (i = 0; i < n; i++) printf "m%d,%.1f\n", i, 400 + i * 0.1}' \
  >"$scratch/members.csv"
steps=$(($(wc -l <"$scratch/forcing.dat") - 2))

echo "$example: $members members of $steps steps per process; $(uptime | sed 's/.*load average/load average/')"
printf '%10s %9s %16s %16s %9s\n' processes "best s" "member-steps/s" "per process" "of alone"
alone=""
cd "$scratch"
for n in "${counts[@]}"; do
  best=""
  for ((r = 0; r < repeat; r++)); do
    start=$(date +%s%N)
    for ((k = 0; k < n; k++)); do "$ensemble" --threads 1 control.dat members.csv "summary-$k.csv" >/dev/null & done
    wait
    ns=$(($(date +%s%N) - start))
    if [[ -z "$best" || $ns -lt $best ]]; then best=$ns; fi
  done
  for ((k = 1; k < n; k++)); do cmp -s summary-0.csv "summary-$k.csv" || { echo "machine_limit.sh: summaries differ" >&2; exit 1; }; done
  rate=$(awk -v m="$members" -v s="$steps" -v n="$n" -v t="$best" 'BEGIN {printf "%.0f", n * m * s / (t / 1e9)}')
  [[ -n "$alone" ]] || alone=$((rate / n))
  awk -v n="$n" -v t="$best" -v r="$rate" -v a="$alone" \
    'BEGIN {printf "%10d %9.3f %16.0f %16.0f %8.2fx\n", n, t / 1e9, r, r / n, r / n / a}'
  rm -f summary-*.csv
done
