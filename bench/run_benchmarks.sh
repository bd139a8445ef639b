#!/usr/bin/env bash
# Builds the micro-benchmarks (Release, in build-perf/ unless --build-dir DIR)
# and runs them. Further arguments go to Google Benchmark, e.g.
#   bench/run_benchmarks.sh --benchmark_filter=computeRates
#   bench/run_benchmarks.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-perf
if [[ "${1:-}" == "--build-dir" ]]; then
  build_dir=$2
  shift 2
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOINTSNOW_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" --target model_bench lanes_bench pointsnow >/dev/null
"$build_dir/bench/model_bench" "$@"
