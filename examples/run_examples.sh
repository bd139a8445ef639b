#!/usr/bin/env bash
# Builds the programs, runs both example sites (a winter at an open alpine
# meadow and under a conifer forest), tabulates each run with coltab and draws
# it with snowplot. Everything is written under the build directory, one
# folder per site, so the repository stays clean.
#   examples/run_examples.sh [--build-dir DIR]   (default DIR: build)
set -euo pipefail
. "$(dirname "$0")/script_setup.sh" "$@"
build_programs pointsnow coltab snowplot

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
