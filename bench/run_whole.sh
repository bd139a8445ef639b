#!/usr/bin/env bash
# Whole runs of pointsnow, timed as a user runs them (start-up, reading,
# model, output): the bundled example sites, the reference decks, and
# generated hourly forcings of 10 years at an open and a forest site; peak
# memory for 10,000 and 1,000,000 generated records.
#
#   bench/run_whole.sh [--baseline OTHER_POINTSNOW] [--repeat N] [--skip-million] [POINTSNOW]
#
# POINTSNOW defaults to build-perf/model/pointsnow. Each run is timed N times
# (default 5) and the fastest counts; with --baseline the other program is
# timed in turn with it, run for run, so that both see the same load, and its
# steps per second and the speed-up are shown too. Prints one line per case:
# steps, best wall time, steps per second, peak RSS (/usr/bin/time -f %M),
# and the share of the run time that goes to formatting the output records:
# with perf, the share of the run's cpu-clock samples in the routines that
# format and write the records (OutputFile::writeRecord, formatReal,
# formatInteger and the stdio calls they make; the kernel's own write is not
# counted); without perf, the cost of one record from
# build-perf/bench/model_bench (BM_writeOutputRecord, open or forest records)
# times the steps, over the wall time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$root/build-perf/model/pointsnow
baseline=""
repeat=5
skip_million=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --skip-million) skip_million=1; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run_whole.sh: unknown option $1 (--help shows the usage)" >&2; exit 2 ;;
    *) program=$1; shift ;;
  esac
done
program=$(realpath "$program")
model_bench=$root/build-perf/bench/model_bench
reference=$root/tests/data/reference
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Cost of formatting and writing one output record (ns), open and forest records.
record_open=""
record_forest=""
if [[ -x "$model_bench" ]]; then
  costs=$("$model_bench" --benchmark_filter='BM_writeOutputRecord' --benchmark_min_time=0.5 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_writeOutputRecord\/[01]/ {print $4}')
  record_open=$(echo "$costs" | sed -n 1p)
  record_forest=$(echo "$costs" | sed -n 2p)
fi

if [[ -n "$baseline" ]]; then
  printf '%-30s %8s %8s %10s %7s %10s %8s %7s\n' case steps "best s" "steps/s" "RSS MB" "base st/s" speed-up output
else
  printf '%-30s %8s %8s %10s %7s %7s\n' case steps "best s" "steps/s" "RSS MB" output
fi

have_perf=""
# (never -o /dev/null: perf renames an existing output file before it writes)
perf_probe=$(mktemp)
if perf record -e cpu-clock -o "$perf_probe" true >/dev/null 2>&1; then have_perf=1; fi
rm -f "$perf_probe" "$perf_probe.old"

# Share (percent) of the cpu-clock samples of a run in the current directory
# that fall in the output routines.
perf_output_share() {
  perf record -e cpu-clock -F 5000 -o perf.data "$program" control.dat >/dev/null 2>&1
  perf report -i perf.data --no-children --sort symbol --stdio 2>/dev/null |
    awk '/^ *[0-9.]+%/ {gsub("%", "", $1); total += $1;
           if ($0 ~ /writeRecord|formatReal|formatInteger|shortestDecimal|_IO_fwrite|_IO_file_xsputn|_IO_new_file_xsputn/) out += $1}
         END {printf "%.0f%%", (total > 0 ? 100 * out / total : 0)}'
  rm -f perf.data
}

# Wall time of one run (ns) of program $1 in the current directory.
time_run() {
  local start end
  start=$(date +%s%N)
  "$1" control.dat >console.txt
  end=$(date +%s%N)
  echo $((end - start))
}

# report NAME DIR KIND: times the deck in DIR (control.dat) and prints its
# line; KIND (open or forest) selects the record cost.
report() {
  local name=$1 dir=$2 kind=$3 best="" base_best="" ns steps rss share record_ns
  cd "$dir"
  for ((i = 0; i < repeat; i++)); do
    ns=$(time_run "$program")
    if [[ -z "$best" || $ns -lt $best ]]; then best=$ns; fi
    if [[ -n "$baseline" ]]; then
      ns=$(time_run "$baseline")
      if [[ -z "$base_best" || $ns -lt $base_best ]]; then base_best=$ns; fi
    fi
  done
  /usr/bin/time -f %M -o rss.txt "$program" control.dat >console.txt
  rss=$(tail -1 rss.txt)
  steps=$(($(wc -w <"$(sed -n 2p control.dat)") / 67))
  record_ns=$record_open
  [[ "$kind" == forest ]] && record_ns=$record_forest
  share="-"
  if [[ -n "$have_perf" ]]; then
    share=$(perf_output_share)
  elif [[ -n "$record_ns" ]]; then
    share=$(awk -v r="$record_ns" -v s="$steps" -v t="$best" 'BEGIN {printf "%.0f%%", 100 * r * s / t}')
  fi
  if [[ -n "$baseline" ]]; then
    awk -v n="$name" -v s="$steps" -v t="$best" -v b="$base_best" -v m="$rss" -v o="$share" \
      'BEGIN {printf "%-30s %8d %8.4f %10.0f %7.1f %10.0f %7.2fx %7s\n", n, s, t / 1e9, s / (t / 1e9), m / 1024,
              s / (b / 1e9), b / t, o}'
  else
    awk -v n="$name" -v s="$steps" -v t="$best" -v m="$rss" -v o="$share" \
      'BEGIN {printf "%-30s %8d %8.4f %10.0f %7.1f %7s\n", n, s, t / 1e9, s / (t / 1e9), m / 1024, o}'
  fi
  cd "$root"
}

# deck NAME SOURCE KIND: a copy of the deck folder SOURCE.
deck() {
  mkdir -p "$scratch/$1"
  cp "$2"/{control,param,site,tf,forcing}.dat "$scratch/$1/"
  report "$1" "$scratch/$1" "$3"
  rm -rf "${scratch:?}/$1"
}

# generated NAME SITE_DECK RECORDS KIND [REPEAT]: generated hourly forcing
# with the parameter, site and transmission-factor files of SITE_DECK.
generated() {
  local dir=$scratch/$1 saved=$repeat
  mkdir -p "$dir"
  cp "$2"/{param,site,tf}.dat "$dir/"
  python3 "$here/make_forcing.py" "$3" >"$dir/forcing.dat"
  printf 'forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n0\n' >"$dir/control.dat"
  repeat=${5:-$repeat}
  report "$1" "$dir" "$4"
  repeat=$saved
  rm -rf "$dir"
}

for example in "$root"/examples/*/; do
  [[ -f "$example/control.dat" ]] || continue
  kind=open
  awk 'NR == 1 {exit !($7 != 0)}' "$example/site.dat" && kind=forest
  deck "example_$(basename "$example")" "$example" "$kind"
done
deck open_hourly_rad1 "$reference/open_hourly_rad1" open
deck open_dt6_rad3_ground2 "$reference/open_dt6_rad3_ground2" open
deck slope_south_ground3_cond1 "$reference/slope_south_ground3_cond1" open
deck forest_spring_rad2 "$reference/forest_spring_rad2" forest
deck forest_dt3_rad0_cond2 "$reference/forest_dt3_rad0_cond2" forest
deck forest_daily_loaded "$reference/forest_daily_loaded" forest
generated ten_years_open "$reference/open_hourly_rad1" 87600 open
generated ten_years_forest "$reference/forest_spring_rad2" 87600 forest
generated records_10000_open "$reference/open_hourly_rad1" 10000 open 1
if [[ -z "$skip_million" ]]; then
  generated records_1000000_open "$reference/open_hourly_rad1" 1000000 open 1
fi
if [[ -n "$record_open" ]]; then
  printf 'one output record: %.0f ns (open), %.0f ns (forest), BM_writeOutputRecord\n' "$record_open" "$record_forest"
fi
