#!/usr/bin/env bash
# Regenerates every example's forcing.dat and tf.dat with snowweather from the
# options in its snowweather.args; the result is byte for byte what is
# committed (the tools' tests check this).
#   examples/regenerate_forcing.sh [--build-dir DIR]   (default DIR: build)
set -euo pipefail
. "$(dirname "$0")/script_setup.sh" "$@"
build_programs snowweather

for args_file in "$repo"/examples/*/snowweather.args; do
  site_dir="$(dirname "$args_file")"
  options=()
  while read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    read -r -a words <<< "$line"
    options+=("${words[@]}")
  done < "$args_file"
  "$build_dir/tools/snowweather" "${options[@]}" -o "$site_dir/forcing.dat" --transmission-file "$site_dir/tf.dat"
  echo "regenerated $site_dir/forcing.dat and $site_dir/tf.dat"
done
