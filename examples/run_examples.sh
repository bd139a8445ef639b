#!/usr/bin/env bash
# Builds the programs, runs both example sites (a winter at an open alpine
# meadow and under a conifer forest), tabulates each run with coltab and draws
# it with snowplot. Everything is written under the build directory, one
# folder per site, so the repository stays clean.
#   examples/run_examples.sh [--build-dir DIR]   (default DIR: build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$repo/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_examples.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc 2>/dev/null || echo 2)
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build_dir" --target pointsnow coltab snowplot -j "$jobs"

declare -A titles=(
  [alpine_meadow]="Alpine meadow, open, near 2150 m: winter 2021-22"
  [conifer_forest]="Conifer forest, cover 0.8, 20 m, leaf area index 3, near 1100 m: winter 2021-22"
)

status=0
for site in alpine_meadow conifer_forest; do
  run_dir="$build_dir/examples/$site"
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  cp "$repo/examples/$site"/{control.dat,param.dat,site.dat,tf.dat,forcing.dat} "$run_dir/"
  echo
  echo "== $site"
  if ! (cd "$run_dir" && "$build_dir/model/pointsnow" control.dat > console.txt); then
    echo "pointsnow stopped early; its messages are in $run_dir/console.txt" >&2
    status=1
  fi
  tail -n 1 "$run_dir/console.txt"
  "$build_dir/tabulator/coltab" "$run_dir/out.dat" "$run_dir/table.txt"
  "$build_dir/tools/snowplot" "$run_dir/table.txt" "$run_dir/season.svg" --title "${titles[$site]}"
  echo "table: $run_dir/table.txt"
  echo "plot:  $run_dir/season.svg (open it in a web browser)"
done
exit "$status"
