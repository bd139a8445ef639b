#!/usr/bin/env bash
# Builds the programs (pointsnow, coltab, pointsnow-ensemble and the tools
# snowweather, metconvert and snowplot), runs both example sites (a winter at
# an open alpine meadow and under a conifer forest, the forest also with
# --conserve-mass), tabulates each run with coltab and draws it with snowplot.
# Everything is written under the build directory, one folder per run, so the
# repository stays clean. Lines that begin with [run_examples.sh] are this
# script's own explanations; the lines that begin with a blank are pointsnow's.
#   examples/run_examples.sh [--build-dir DIR]   (default DIR: build)
set -euo pipefail
. "$(dirname "$0")/script_setup.sh" "$@"
build_programs pointsnow coltab pointsnow-ensemble snowweather metconvert snowplot

note() { echo "[run_examples.sh] $*"; }

status=0
# Runs pointsnow in a copy of the site's deck and tabulates its output.
#   run_site SITE FOLDER [POINTSNOW OPTION...]
run_site() {
  local site=$1 run_dir=$2
  shift 2
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  cp "$repo/examples/$site"/{control.dat,param.dat,site.dat,tf.dat,forcing.dat} "$run_dir/"
  if ! (cd "$run_dir" && "$build_dir/model/pointsnow" "$@" control.dat > console.txt); then
    echo "pointsnow stopped early; its messages are in $run_dir/console.txt" >&2
    status=1
  fi
  tail -n 1 "$run_dir/console.txt"
  "$build_dir/tabulator/coltab" "$run_dir/out.dat" "$run_dir/table.txt"
}

# The last step of a table: precipitation, melt outflow (columns 32 and 34,
# whole mm) and the running mass-balance error (column 67, mm).
water_mm() {
  awk 'NF == 67 && $1 != "Year" { p = $32; m = $34; e = $67 }
       END { printf "%.0f %.0f %.4g\n", p * 1000, m * 1000, e * 1000 }' "$1"
}
# "rounding level" for an error below 0.1 mm.
is_rounding_level() { awk -v e="$1" 'BEGIN { exit !(e < 0.1 && e > -0.1) }'; }

echo
echo "== alpine_meadow: pointsnow control.dat"
meadow=$build_dir/examples/alpine_meadow
run_site alpine_meadow "$meadow"
"$build_dir/tools/snowplot" "$meadow/table.txt" "$meadow/season.svg" \
  --title "Alpine meadow, open, near 2150 m: winter 2021-22"
echo "table: $meadow/table.txt"
echo "plot:  $meadow/season.svg (open it in a web browser)"

# The forest twice: the classic formulation (the default) and --conserve-mass.
forest=$build_dir/examples/conifer_forest
conserved=$forest/conserve_mass
echo
echo "== conifer_forest: pointsnow control.dat"
run_site conifer_forest "$forest"
echo "== conifer_forest: pointsnow --conserve-mass control.dat"
run_site conifer_forest "$conserved" --conserve-mass
read -r precipitation melt error < <(water_mm "$forest/table.txt")
read -r _ conserved_melt conserved_error < <(water_mm "$conserved/table.txt")
level="rounding level"
is_rounding_level "$conserved_error" || level="not at rounding level: see pointsnow's console"

what="The forest run's melt outflow, $melt mm, exceeds its precipitation, $precipitation mm, and its running\
 mass-balance error (column 67, MassError) ends at $error mm of water."
why="under a canopy the classic formulation, pointsnow's default, counts all the precipitation as water that can\
 leave the snowpack, although the canopy intercepts part of it and gives part back later; where the ground snow\
 runs out within a step, the melt outflow then takes more water than reached the ground."
remedy="Run with --conserve-mass to count only the water that reaches the ground: the same forest then ends with an\
 error of $conserved_error mm ($level) and a melt outflow of $conserved_melt mm. At an open site both give the same\
 numbers; the default stays the classic formulation so that results compare with earlier runs."
note "$what"
note "Why: ${why^}"
note "What to do: $remedy"
title="Conifer forest, cover 0.8, 20 m, leaf area index 3, near 1100 m: winter 2021-22"
"$build_dir/tools/snowplot" "$forest/table.txt" "$forest/season.svg" --title "$title" \
  --note "Why the melt outflow exceeds the precipitation and the mass-balance error ends at $error mm: $why $remedy\
 (Picture: conserve_mass/season.svg.)"
"$build_dir/tools/snowplot" "$conserved/table.txt" "$conserved/season.svg" --title "$title, --conserve-mass" \
  --note "Run with --conserve-mass: only the water that reaches the ground can leave the snowpack, so the\
 mass-balance error is $conserved_error mm ($level). Without the option (../season.svg) it\
 ends at $error mm, because $why"
echo "table: $forest/table.txt"
echo "plot:  $forest/season.svg (open it in a web browser)"
echo "table: $conserved/table.txt (with --conserve-mass)"
echo "plot:  $conserved/season.svg"
exit "$status"
