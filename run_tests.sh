#!/usr/bin/env bash
# Builds the programs and runs every test.
#   ./run_tests.sh                    release build in build/
#   ./run_tests.sh --sanitize         address and undefined-behaviour sanitizers, in build-sanitize/
#   ./run_tests.sh --sanitize-thread  ThreadSanitizer, in build-tsan/ (the tests that run the model on
#                                     several threads at once carry the label `threads`)
# Further arguments go to ctest, e.g. ./run_tests.sh --sanitize-thread -L threads; JOBS=N sets
# the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
case "${1:-}" in
  --sanitize)
    build_dir=build-sanitize
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOINTSNOW_SANITIZE=address,undefined)
    shift
    ;;
  --sanitize-thread)
    build_dir=build-tsan
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOINTSNOW_SANITIZE=thread)
    shift
    ;;
  -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build_dir" "${config[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
