#!/usr/bin/env bash
# Speed and memory of many runs: the run object against pointsnow, and
# pointsnow-ensemble on one thread and on every core.
#
#   bench/run_ensemble.sh [--repeat N] [--members N] [--skip-memory]
#
# Builds build-perf/ (Release) and prints, for each bundled example
# (examples/alpine_meadow, examples/conifer_forest):
#   - pointsnow whole runs (start-up, reading, model, output file): best of N
#     runs (default 5), steps per second;
#   - the run object on one thread, without output formatting, over the
#     forcing in memory (build-perf/bench/run_object_rate), and an ensemble
#     member's loop (the run object and its daily summary): steps per second,
#     and the ratio to pointsnow;
#   - pointsnow-ensemble on a members file of N members (default 1,000,
#     snowDensity varied) with --threads 1 and with every core: wall time, runs
#     and steps per second, and the scaling (all cores over one thread) against
#     the number of cores, the CPU time of all threads against that of one,
#     and, for the machine's own limit, the same members split into one
#     single-thread process per core, all at once;
# and the peak resident memory (/usr/bin/time -f %M) of pointsnow-ensemble on
# every core with 10 and with 10,000 members of the forest example.
# Nothing it writes is kept. The figures vary with the machine's load: on a
# shared machine run it when the machine is quiet, and more than once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
repeat=5
members=1000
skip_memory=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --skip-memory) skip_memory=1; shift ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_ensemble.sh: unknown option $1 (--help shows the usage)" >&2; exit 2 ;;
  esac
done
[[ -x /usr/bin/time ]] || { echo "run_ensemble.sh: needs /usr/bin/time (GNU time)" >&2; exit 2; }

build=$root/build-perf
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOINTSNOW_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target pointsnow pointsnow-ensemble run_object_rate -j "${BUILD_JOBS:-8}" >/dev/null
pointsnow=$build/model/pointsnow
ensemble=$build/ensemble/pointsnow-ensemble
cores=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now_ns() { date +%s%N; }

# members_file N FILE: N members varying the snow density.
members_file() {
  awk -v n="$1" 'BEGIN {print "member,snowDensity"; for (i = 0; i < n; i++) printf "m%d,%.1f\n", i, 400 + (i % 1000) * 0.1}' >"$2"
}

# best_seconds COMMAND...: the fastest of $repeat runs (s).
best_seconds() {
  local best="" start end ns
  for ((i = 0; i < repeat; i++)); do
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    ns=$((end - start))
    if [[ -z "$best" || $ns -lt $best ]]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN {printf "%.4f", ns / 1e9}'
}

echo "machine: $cores cores; $(uptime | sed 's/.*load average/load average/')"
for example in alpine_meadow conifer_forest; do
  dir=$scratch/$example
  mkdir -p "$dir"
  cp "$root/examples/$example"/{control,param,site,tf,forcing}.dat "$dir/"
  members_file "$members" "$dir/members.csv"
  (cd "$dir" && "$pointsnow" control.dat >/dev/null)
  steps=$(($(wc -w <"$dir/out.dat") / 67))

  whole=$(cd "$dir" && best_seconds "$pointsnow" control.dat)
  whole_rate=$(awk -v s="$steps" -v t="$whole" 'BEGIN {printf "%.0f", s / t}')
  read -r object_rate member_rate allocations < <("$build/bench/run_object_rate" --seconds 2 "$dir/control.dat" |
    awk 'NR == 2 {print $3, $4, $5}')
  # Wall time, and user plus system time (the work of every thread), of one run.
  read -r one one_cpu < <(cd "$dir" && /usr/bin/time -f '%e %U %S' -o one.time "$ensemble" --threads 1 control.dat \
    members.csv one.csv && awk '{print $1, $2 + $3}' one.time)
  read -r all all_cpu < <(cd "$dir" && /usr/bin/time -f '%e %U %S' -o all.time "$ensemble" control.dat members.csv \
    all.csv && awk '{print $1, $2 + $3}' all.time)
  # The machine's own limit: the members split into one single-thread
  # process per core, all running at once.
  split_start=$(now_ns)
  for ((k = 0; k < cores; k++)); do
    awk -v k="$k" -v c="$cores" 'NR == 1 || (NR - 2) % c == k' "$dir/members.csv" >"$dir/part-$k.csv"
    (cd "$dir" && "$ensemble" --threads 1 control.dat "part-$k.csv" "part-$k-summary.csv" >/dev/null) &
  done
  wait
  split=$(awk -v ns="$(($(now_ns) - split_start))" 'BEGIN {printf "%.4f", ns / 1e9}')
  cmp -s "$dir/one.csv" "$dir/all.csv" || { echo "run_ensemble.sh: the summaries of 1 and $cores threads differ" >&2; exit 1; }

  echo
  echo "== $example: $steps steps per run"
  awk -v w="$whole_rate" -v o="$object_rate" -v m="$member_rate" -v a="$allocations" 'BEGIN {
    printf "  pointsnow whole run            %10.0f steps/s\n", w
    printf "  run object, no output          %10.0f steps/s  %.2f x pointsnow (target 1.5)\n", o, o / w
    printf "  ensemble member loop           %10.0f steps/s  %.2f x pointsnow\n", m, m / w
    printf "  heap allocations while stepping %9d\n", a }'
  awk -v n="$members" -v s="$steps" -v one="$one" -v all="$all" -v c="$cores" -v w="$whole_rate" \
    -v one_cpu="$one_cpu" -v all_cpu="$all_cpu" -v apart="$split" 'BEGIN {
    printf "  pointsnow-ensemble, %d members:\n", n
    printf "    --threads 1                  %8.2f s  %8.1f runs/s  %10.0f steps/s  %.2f x pointsnow\n", one, n / one, n * s / one, n * s / one / w
    printf "    all %2d cores                 %8.2f s  %8.1f runs/s  %10.0f steps/s\n", c, all, n / all, n * s / all
    printf "    scaling %.2f on %d cores = %.2f x cores (target 0.85)\n", one / all, c, one / all / c
    printf "    %2d single-thread processes   %8.2f s  (the same members, one process per core at once: scaling %.2f x cores)\n", c, apart, one / apart / c
    printf "    CPU time of all threads %.2f s = %.2f x that of one thread (work added by running in parallel)\n", all_cpu, all_cpu / one_cpu }'
done

if [[ -z "$skip_memory" ]]; then
  echo
  echo "== peak memory, pointsnow-ensemble on all $cores cores, conifer_forest"
  dir=$scratch/conifer_forest
  for n in 10 10000; do
    members_file "$n" "$dir/members-$n.csv"
    start=$(now_ns)
    (cd "$dir" && /usr/bin/time -f %M -o "rss-$n.txt" "$ensemble" control.dat "members-$n.csv" "summary-$n.csv")
    end=$(now_ns)
    awk -v n="$n" -v kb="$(tail -1 "$dir/rss-$n.txt")" -v t="$(( (end - start) / 1000000 ))" \
      'BEGIN {printf "  %6d members: peak RSS %6.1f MB  (%.1f s)\n", n, kb / 1024, t / 1000}'
  done
fi
