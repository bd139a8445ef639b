#!/usr/bin/env bash
# Builds the programs and runs every test.
#   ./run_tests.sh                    release build in build/
#   ./run_tests.sh --sanitize         address and undefined-behaviour sanitizers, in build-sanitize/
#   ./run_tests.sh --sanitize-thread  ThreadSanitizer, in build-tsan/ (the tests that run the model on
#                                     several threads at once carry the label `threads`)
# Further arguments go to ctest, e.g. ./run_tests.sh --sanitize-thread -L threads; JOBS=N sets
# the parallel jobs (default: every core).
#
# The Python package and its tests need Debian packages (see README,
# "Dependencies"); run as root, this installs those that are missing, and
# otherwise names them and stops. POINTSNOW_PYTHON=/path/to/python3 builds and
# tests the package for another interpreter, whose packages are then the
# caller's to provide (as on a system without dpkg, where CMake skips the
# package when it finds no pybind11). The sanitizer builds leave the package out.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
mode=release
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOINTSNOW_SANITIZE=address,undefined)
    mode=sanitize
    shift
    ;;
  --sanitize-thread)
    build_dir=build-tsan
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOINTSNOW_SANITIZE=thread)
    mode=sanitize
    shift
    ;;
  -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

python_packages=(pybind11-dev python3-dev python3-numpy python3-pandas python3-xarray python3-netcdf4 python3-scipy
  python3-distributed python3-pytest python3-tqdm python3-matplotlib libudunits2-0 libudunits2-dev python3-zarr
  python3-pip python3-setuptools python3-h5py cdo nco netcdf-bin)
if [[ -n "${POINTSNOW_PYTHON:-}" ]]; then
  config+=("-DPOINTSNOW_PYTHON=${POINTSNOW_PYTHON}")
elif [[ "$mode" == release ]] && command -v dpkg-query >/dev/null; then
  missing=()
  for package in "${python_packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]]; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} > 0)); then
    if [[ "$(id -u)" == 0 ]] && command -v apt-get >/dev/null; then
      echo "run_tests.sh: installing the Debian packages the Python package needs: ${missing[*]}"
      export DEBIAN_FRONTEND=noninteractive
      if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
      fi
    else
      echo "run_tests.sh: the Python package needs these Debian packages, which are not installed:" >&2
      echo "  ${missing[*]}" >&2
      echo "Install them (as root: apt-get install ${missing[*]}) or choose an interpreter that has" >&2
      echo "numpy, pandas, xarray, netCDF4, scipy, distributed, pytest and pybind11 with POINTSNOW_PYTHON=/path/to/python3." >&2
      exit 1
    fi
  fi
  # Debian's packages serve Debian's interpreter, whichever python3 comes first on PATH.
  if [[ -x /usr/bin/python3 ]]; then config+=(-DPOINTSNOW_PYTHON=/usr/bin/python3); fi
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build_dir" "${config[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
