// Values per second of the C library's expf, logf and powf called value by
// value (the scalar path) and through each vector path of lanes that this
// CPU has, on arguments of the model's ranges: exp of [-10, 10], log of
// (0.01, 100), pow of bases in (0.01, 100) to exponents in [-3, 3].
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lanes/math.hpp"

namespace pointsnow::lanes {
namespace {

constexpr std::size_t count = 4096;

// A fixed pseudo-random sequence in [lo, hi).
std::vector<float> uniform(float lo, float hi, std::uint64_t seed) {
  std::vector<float> v(count);
  for (float& x : v) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    x = lo + (hi - lo) * static_cast<float>(seed >> 40) * 0x1p-24f;
  }
  return v;
}

void benchExp(benchmark::State& state, Path path) {
  const std::vector<float> x = uniform(-10.0f, 10.0f, 1);
  std::vector<float> out(count);
  for (auto _ : state) {
    exp(path, x, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void benchLog(benchmark::State& state, Path path) {
  std::vector<float> x = uniform(-4.6f, 4.6f, 2);
  for (float& v : x) v = std::exp(v);
  std::vector<float> out(count);
  for (auto _ : state) {
    log(path, x, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void benchPow(benchmark::State& state, Path path) {
  std::vector<float> x = uniform(-4.6f, 4.6f, 3);
  for (float& v : x) v = std::exp(v);
  const std::vector<float> y = uniform(-3.0f, 3.0f, 4);
  std::vector<float> out(count);
  for (auto _ : state) {
    pow(path, x, y, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

const bool registered = [] {
  for (Path path : {Path::scalar, Path::sse2, Path::avx2, Path::avx2Fma}) {
    if (!available(path)) continue;
    const std::string name(pathName(path));
    benchmark::RegisterBenchmark(("expf/" + name).c_str(), benchExp, path);
    benchmark::RegisterBenchmark(("logf/" + name).c_str(), benchLog, path);
    benchmark::RegisterBenchmark(("powf/" + name).c_str(), benchPow, path);
  }
  return true;
}();

}  // namespace
}  // namespace pointsnow::lanes

BENCHMARK_MAIN();
