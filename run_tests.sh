#!/usr/bin/env bash
# Builds the programs and runs every test.
#   ./run_tests.sh                 release build in build/
#   ./run_tests.sh --sanitize      address and undefined-behaviour sanitizers, in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
if [[ "${1:-}" == "--sanitize" ]]; then
  build_dir=build-sanitize
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOINTSNOW_SANITIZE=address,undefined)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" "${config[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
