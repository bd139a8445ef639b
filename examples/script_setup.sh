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

# The programs need UDUNITS-2 (the forcing converter reads units with it): run as
# root, this installs Debian's libudunits2-dev where it is missing, as
# run_tests.sh does; otherwise it names the package and stops.
need_udunits() {
  command -v dpkg-query >/dev/null || return 0
  [[ "$(dpkg-query -W -f='${Status}' libudunits2-dev 2>/dev/null)" == "install ok installed" ]] && return 0
  if [[ "$(id -u)" == 0 ]] && command -v apt-get >/dev/null; then
    echo "$(basename "$0"): installing the Debian package the programs need: libudunits2-dev"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y --no-install-recommends libudunits2-dev; then
      apt-get update
      apt-get install -y --no-install-recommends libudunits2-dev
    fi
  else
    echo "$(basename "$0"): the programs need the Debian package libudunits2-dev (UDUNITS-2), which is not" >&2
    echo "installed: install it (as root: apt-get install libudunits2-dev)" >&2
    exit 1
  fi
}

build_programs() {
  need_udunits
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build_dir" --target "$@" -j "$(nproc 2>/dev/null || echo 2)"
}
