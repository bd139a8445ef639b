#!/usr/bin/env bash
# Regenerates every example's forcing.dat and tf.dat with snowweather from the
# options in its snowweather.args; the result is byte for byte what is
# committed (the tools' tests check this).
#   examples/regenerate_forcing.sh [--build-dir DIR]   (default DIR: build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$repo/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "regenerate_forcing.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build_dir" --target snowweather -j "$(nproc 2>/dev/null || echo 2)"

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
