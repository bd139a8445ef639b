#!/usr/bin/env bash
# Member-steps per second of pointsnow-ensemble with its members' balances in
# vector lanes, against another build of pointsnow-ensemble (an earlier
# commit) and against its own scalar path (POINTSNOW_LANES=scalar), in the
# same run: the programs alternate round after round on one pinned core, so
# that the load of a shared machine falls on both alike, and the summary files
# of every program are compared byte for byte.
#
#   bench/lanes_ensemble.sh --baseline OTHER_ENSEMBLE [--program ENSEMBLE] [--repeat N] [--members N]
#                           [--core C] [--scaling] CONTROL_FILE...
#
# For each deck (a control file, read in place; nothing is written beside it)
# it prints the member-steps per second of each program in each round, the
# median and the spread of the ratios, and with --scaling the scaling of the
# lanes build from one thread to every core. Builds build-perf/ (Release)
# unless --program names the pointsnow-ensemble to measure.
# Members: N (default 240) varying the snow density, as bench/run_ensemble.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
repeat=5
members=240
core=3
scaling=""
baseline=""
ensemble=""
decks=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --baseline) baseline=$2; shift 2 ;;
    --program) ensemble=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --scaling) scaling=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "lanes_ensemble.sh: unknown option $1 (--help shows the usage)" >&2; exit 2 ;;
    *) decks+=("$(realpath "$1")"); shift ;;
  esac
done
[[ -n "$baseline" && -x "$baseline" ]] || { echo "lanes_ensemble.sh: --baseline needs a pointsnow-ensemble program" >&2; exit 2; }
[[ ${#decks[@]} -gt 0 ]] || { echo "lanes_ensemble.sh: name at least one control file" >&2; exit 2; }

if [[ -z "$ensemble" ]]; then
  build=$root/build-perf
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOINTSNOW_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" --target pointsnow-ensemble -j "${BUILD_JOBS:-4}" >/dev/null
  ensemble=$build/ensemble/pointsnow-ensemble
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now_ns() { date +%s%N; }

# seconds OUTPUT COMMAND...: the wall time of one run (s).
seconds() {
  local out=$1 start end
  shift
  start=$(now_ns)
  "$@" "$out" >/dev/null 2>&1 || true
  end=$(now_ns)
  awk -v ns="$((end - start))" 'BEGIN {printf "%.4f", ns / 1e9}'
}

awk -v n="$members" 'BEGIN {print "member,snowDensity"; for (i = 0; i < n; i++) printf "m%d,%.1f\n", i, 300 + i * 0.5}' \
  >"$scratch/members.csv"
echo "machine: $(nproc) cores; $(uptime | sed 's/.*load average/load average/'); core $core; $members members"
for control in "${decks[@]}"; do
  # The steps of a member: those of the first member that ran through.
  "$ensemble" --threads 1 "$control" "$scratch/members.csv" "$scratch/lanes.csv" >/dev/null 2>&1 || true
  steps=$(awk -F, '$2 == "ok" {print $4; exit}' "$scratch/lanes.csv")
  echo
  echo "== $control: $steps steps per member"
  echo "  round  baseline  scalar    lanes    (million member-steps/s)   lanes/baseline  lanes/scalar"
  ratios=()
  own=()
  for ((r = 1; r <= repeat; r++)); do
    tb=$(seconds "$scratch/base.csv" taskset -c "$core" "$baseline" --threads 1 "$control" "$scratch/members.csv")
    ts=$(POINTSNOW_LANES=scalar seconds "$scratch/scalar.csv" taskset -c "$core" "$ensemble" --threads 1 "$control" \
      "$scratch/members.csv")
    tl=$(seconds "$scratch/lanes.csv" taskset -c "$core" "$ensemble" --threads 1 "$control" "$scratch/members.csv")
    cmp -s "$scratch/base.csv" "$scratch/lanes.csv" || { echo "lanes_ensemble.sh: the summaries differ" >&2; exit 1; }
    cmp -s "$scratch/scalar.csv" "$scratch/lanes.csv" || { echo "lanes_ensemble.sh: the summaries differ" >&2; exit 1; }
    awk -v n="$members" -v s="$steps" -v b="$tb" -v c="$ts" -v l="$tl" -v r="$r" 'BEGIN {
      printf "  %5d  %8.3f  %8.3f  %8.3f                              %6.2f          %6.2f\n",
        r, n * s / b / 1e6, n * s / c / 1e6, n * s / l / 1e6, b / l, c / l }'
    ratios+=("$(awk -v b="$tb" -v l="$tl" 'BEGIN {printf "%.4f", b / l}')")
    own+=("$(awk -v c="$ts" -v l="$tl" 'BEGIN {printf "%.4f", c / l}')")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {printf "  lanes / baseline: median %.2f x, from %.2f to %.2f x over %d rounds\n", v[int((NR + 1) / 2)], v[1], v[NR], NR}'
  printf '%s\n' "${own[@]}" | sort -n | awk '{v[NR] = $1} END {printf "  lanes / scalar path: median %.2f x, from %.2f to %.2f x\n", v[int((NR + 1) / 2)], v[1], v[NR]}'
  echo "  summary files identical byte for byte in every round"
  if [[ -n "$scaling" ]]; then
    cores=$(nproc)
    awk -v n="$((members * cores))" 'BEGIN {print "member,snowDensity"; for (i = 0; i < n; i++) printf "m%d,%.1f\n", i, 300 + (i % 800) * 0.5}' \
      >"$scratch/many.csv"
    # Both builds, one thread and every core, one after the other.
    for program in "$ensemble" "$baseline"; do
      name=lanes
      [[ "$program" == "$baseline" ]] && name=baseline
      t1=$(seconds "$scratch/one.csv" "$program" --threads 1 "$control" "$scratch/many.csv")
      tall=$(seconds "$scratch/all.csv" "$program" --threads "$cores" "$control" "$scratch/many.csv")
      cmp -s "$scratch/one.csv" "$scratch/all.csv" || { echo "lanes_ensemble.sh: 1 and $cores threads differ" >&2; exit 1; }
      awk -v a="$t1" -v b="$tall" -v c="$cores" -v w="$name" -v n="$((members * cores))" -v s="$steps" 'BEGIN {
        printf "  scaling, %s: %.2f s on 1 thread, %.2f s on %d (%.1f million member-steps/s): %.2f = %.2f x the cores\n",
          w, a, b, c, n * s / b / 1e6, a / b, a / b / c}'
    done
  fi
done
