# The start the example scripts share, sourced with the script's own
# arguments:
#   . "$(dirname "$0")/script_setup.sh" "$@"
# It sets repo (the repository) and build_dir (build/ in it, or the DIR of
# --build-dir DIR), answers -h or --help with the script's leading comment and
# refuses any other argument. build_programs TARGET... then builds those
# targets, configuring a release build first where the build directory has none.
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$repo/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "$2")"; shift 2 ;;
    -h|--help) awk 'NR > 1 { if (!/^#/) exit; sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "$(basename "$0"): unknown argument $1" >&2; exit 2 ;;
  esac
done

build_programs() {
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build_dir" --target "$@" -j "$(nproc 2>/dev/null || echo 2)"
}
