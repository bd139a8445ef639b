#!/usr/bin/env bash
# Long runs of pointsnow: memory must not grow with the number of records.
#
#   bench/long_run.sh [PROGRAM]
#
# PROGRAM defaults to build/model/pointsnow (the release build of
# ./run_tests.sh). The script builds, in a scratch directory, forcing files of
# 10,000 and 1,000,000 hourly records from the site deck
# tests/data/reference/open_hourly_rad1 (its 1,500 records repeated, the clock
# running on through the years), runs pointsnow to the end of each, and prints
# per run the records, the peak resident memory (/usr/bin/time -f %M), the
# wall time and the size of the output file. Nothing it writes is kept.
#
# Exit status 1 when a run fails, its output does not hold one record per
# forcing record, or the long run's peak memory exceeds the short run's by more
# than MAX_GROWTH_KB (default 1024 KiB).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$(realpath "${1:-$root/build/model/pointsnow}")
deck=$root/tests/data/reference/open_hourly_rad1
max_growth_kb=${MAX_GROWTH_KB:-1024}

[[ -x $program ]] || { echo "long_run.sh: no program at $program (build it first: ./run_tests.sh)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "long_run.sh: needs /usr/bin/time (GNU time)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$deck"/{control.dat,param.dat,site.dat,tf.dat} "$scratch/"

printf '%-10s %14s %10s %14s\n' records "peak RSS (KB)" "time (s)" "output (MB)"
declare -A peak
for records in 10000 1000000; do
  # The deck's header, then its records over and over.
  awk -v n="$records" 'NR <= 2 { print; next } { line[++k] = $0 }
       END { for (i = 0; i < n; i++) print line[i % k + 1] }' "$deck/forcing.dat" >"$scratch/forcing.dat"
  rm -f "$scratch/out.dat"
  if ! (cd "$scratch" && /usr/bin/time -f '%M %e' -o "$scratch/time.txt" "$program" control.dat >"$scratch/console.txt"); then
    echo "long_run.sh: the run of $records records failed:" >&2
    tail -n 5 "$scratch/console.txt" >&2
    exit 1
  fi
  read -r rss seconds <"$scratch/time.txt"
  lines=$(wc -l <"$scratch/out.dat")
  if [[ $lines -ne $((3 * records)) ]]; then
    echo "long_run.sh: the output of $records records holds $lines lines, not $((3 * records))" >&2
    exit 1
  fi
  size=$(stat -c %s "$scratch/out.dat")
  printf '%-10s %14s %10s %14s\n' "$records" "$rss" "$seconds" "$(awk -v b="$size" 'BEGIN { printf "%.1f", b / 1048576 }')"
  peak[$records]=$rss
done

growth=$((peak[1000000] - peak[10000]))
echo "peak memory growth from 10,000 to 1,000,000 records: $growth KB (allowed $max_growth_kb KB)"
if [[ $growth -gt $max_growth_kb ]]; then
  echo "long_run.sh: memory grows with the number of records" >&2
  exit 1
fi
