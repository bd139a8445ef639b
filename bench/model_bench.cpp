// Micro-benchmarks of the model's hot paths at representative states: the
// step routine, the rate routine, the temperature solvers, the energy
// closures and the flux routines inside them, and the writing of one output
// record. Run by bench/run_benchmarks.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/common/records.hpp"
#include "model/physics/average_temperature.hpp"
#include "model/physics/canopy_radiation.hpp"
#include "model/physics/turbulence.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "model/rates/rates.hpp"
#include "model/run/output_file.hpp"
#include "model/solve/canopy_temperature.hpp"
#include "model/solve/energy_closure.hpp"
#include "model/solve/surface_temperature.hpp"
#include "model/step/step_snowpack.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow {
namespace {

// Site values of the typical forest (cover 0.8, 15 m, leaf area index 2.5),
// or of an open site without its canopy.
SiteVars benchSite(bool forest) {
  SiteVars sv = testing::typicalSiteVars();
  if (!forest) {
    sv.canopyCover = 0.0f;
    sv.canopyHeight = 0.0f;
    sv.leafAreaIndex = 0.0f;
  }
  return sv;
}

// One representative state of the snowpack and one step's forcing.
struct Scenario {
  const char* name;
  bool forest;
  StateVars state;  // Ub (kJ/m2), SWE (m), tausn (-), SWEc (m), refDep, totRefDep (m)
  StepForcing forcing;
  int netRadiationGiven;
  float ATF;     // (-)
  float Cf;      // (-)
  float Inmax;   // maximum canopy load at the forcing's air temperature (m)
  float Tave;    // average temperature of the state (C)
  float TsPrev;  // previous surface temperature (C)
};

//                      Ub       SWE   tausn SWEc    refDep totRefDep
constexpr Scenario scenarios[] = {
    {"cold_open",
     false,
     {-5000.0f, 0.2f, 0.5f, 0.0f, 0.0f, 0.0f},
     //  Ta    P     V     RH    Qsi     Qli     QnetOb  cosZen
     {-10.0f, 0.0f, 2.0f, 0.8f, 150.0f, 650.0f, 0.0f, 0.3f},
     0,
     0.6f,
     0.3f,
     0.0f,
     -9.9f,
     -12.0f},
    {"melting_open",
     false,
     {30000.0f, 0.3f, 2.0f, 0.0f, 0.0f, 0.0f},
     {5.0f, 0.0f, 3.0f, 0.6f, 2000.0f, 900.0f, 0.0f, 0.6f},
     0,
     0.7f,
     0.0f,
     0.0f,
     0.0f,
     0.0f},
    {"forest_loaded",
     true,
     {-2000.0f, 0.3f, 1.0f, 0.008f, 0.0f, 0.0f},
     {-3.0f, 0.001f, 1.5f, 0.9f, 200.0f, 850.0f, 0.0f, 0.3f},
     0,
     0.5f,
     0.6f,
     0.0127f,
     -1.98f,
     -4.0f},
    {"forest_bare",
     true,
     {-1000.0f, 0.3f, 3.0f, 0.0f, 0.0f, 0.0f},
     {2.0f, 0.0f, 2.0f, 0.7f, 800.0f, 850.0f, 0.0f, 0.5f},
     0,
     0.65f,
     0.2f,
     0.0097f,
     -0.99f,
     -1.0f},
    {"net_radiation",
     false,
     {-3000.0f, 0.25f, 0.5f, 0.0f, 0.0f, 0.0f},
     {-6.0f, 0.0f, 2.5f, 0.8f, 0.0f, 0.0f, -150.0f, 0.2f},
     1,
     0.0f,
     0.0f,
     0.0f,
     -6.9f,
     -8.0f},
};

const Scenario& scenario(std::int64_t index) { return scenarios[static_cast<std::size_t>(index)]; }

RecentTemps recentTemps(const Scenario& s) {
  return RecentTemps{s.TsPrev + Tk, s.Tave + Tk, s.TsPrev + Tk, s.Tave + Tk};
}

// Keeps the solvers' console notices out of the benchmark's report.
struct QuietConsole : ConsoleSink {
  void line(std::string_view) override {}
};

// The inputs of the rate routine for a scenario, as the step routine passes them.
struct RateSetup {
  ModelParams mp = testing::typicalModelParams();
  SiteVars sv;
  SiteConstants site;
  RateInputs in{};
  QuietConsole quiet;

  explicit RateSetup(const Scenario& s) : sv(benchSite(s.forest)), site(siteConstants(mp, sv)) {
    const StepForcing& f = s.forcing;
    const float Psnow = partitionPrecip(f.P, f.Ta, mp.rainThreshold, mp.snowThreshold);
    in.albedo = 0.8f;
    in.dt = 1.0f;
    in.poreRatio = poreRatio(mp);
    in.P = f.P;
    in.Prain = f.P - Psnow;
    in.Psnow = Psnow;
    in.Ta = f.Ta;
    in.V = f.V;
    in.RH = f.RH;
    in.Qsi = f.Qsi;
    in.Qli = f.Qli;
    in.ATF = s.ATF;
    in.cosZen = f.cosZen;
    in.emisC = mp.canopyEmissivity;
    in.emisS = mp.snowEmissivity;
    in.netRadFlag = s.netRadiationGiven;
    in.QnetOb = f.QnetOb;
    in.conductionMethod = 4;
    in.notices = {StepTime{2005.0f, 12.0f, 7.0f, 13.0f}, &quiet};
    in.Inmax = s.Inmax;
    in.Cf = s.Cf;
    in.totRefDep = 0.0f;
    in.mp = &mp;
    in.sv = &sv;
    in.site = &site;
    in.recent = recentTemps(s);
  }
  RateSetup(const RateSetup&) = delete;
  RateSetup& operator=(const RateSetup&) = delete;
};

// The evaluation context of the closures for a scenario.
struct ClosureSetup {
  ModelParams mp = testing::typicalModelParams();
  SiteVars sv;
  SiteConstants site;
  EvalContext ctx{};
  ClosureTerms terms{};
  QuietConsole quiet;

  explicit ClosureSetup(const Scenario& s) : sv(benchSite(s.forest)), site(siteConstants(mp, sv)) {
    const StepForcing& f = s.forcing;
    ctx.Ub = s.state.Ub;
    ctx.SWE = s.state.SWE;
    ctx.SWEc = s.state.SWEc;
    ctx.dt = 1.0f;
    ctx.Ta = f.Ta;
    ctx.TaK = Tk + f.Ta;
    ctx.ea = svpWater(f.Ta) * f.RH;
    ctx.Tave = s.Tave;
    ctx.refDep = 0.0f;
    ctx.kze = 0.0f;
    ctx.fsc = s.Inmax > 0.0f ? std::min(1.0f, std::pow(s.state.SWEc / s.Inmax, 0.6666667f)) : 0.0f;
    ctx.mp = &mp;
    ctx.sv = &sv;
    ctx.netRadFlag = s.netRadiationGiven;
    ctx.QnetOb = f.QnetOb;
    ctx.conductionMethod = 4;
    ctx.recent = RecentTemps{s.TsPrev + Tk, s.Tave + Tk, s.TsPrev + Tk, s.Tave + Tk};
    ctx.albedo = 0.8f;
    ctx.Qsi = f.Qsi;
    ctx.ATF = s.ATF;
    ctx.Qli = f.Qli;
    ctx.cosZen = f.cosZen;
    ctx.Cf = s.Cf;
    ctx.emisC = mp.canopyEmissivity;
    ctx.emisS = mp.snowEmissivity;
    ctx.RH = f.RH;
    ctx.V = f.V;
    ctx.P = f.P;
    ctx.Inmax = s.Inmax;
    ctx.Qps = 0.0f;
    ctx.notices = {StepTime{2005.0f, 12.0f, 7.0f, 13.0f}, &quiet};
    ctx.site = &site;
    prepareClosures(ctx);
    terms = closureTerms(ctx);
  }
  ClosureSetup(const ClosureSetup&) = delete;
  ClosureSetup& operator=(const ClosureSetup&) = delete;
};

void nameAfterScenario(benchmark::State& state) { state.SetLabel(scenario(state.range(0)).name); }

// Benchmarks over every scenario, or over those with a canopy.
void allScenarios(benchmark::internal::Benchmark* b) {
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(scenarios)); ++i) b->Arg(i);
}
void forestScenarios(benchmark::internal::Benchmark* b) {
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(scenarios)); ++i) {
    if (scenarios[i].forest) b->Arg(i);
  }
}

// One whole step: carried temperatures, precipitation, albedo, integration,
// corrections, totals, histories and the step's output items.
void BM_stepSnowpack(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ModelParams mp = testing::typicalModelParams();
  const SiteVars sv = benchSite(s.forest);
  QuietConsole quiet;
  const SiteConstants site = siteConstants(mp, sv);
  StepSetting setting;
  setting.dt = 1.0f;
  setting.mp = &mp;
  setting.sv = &sv;
  setting.site = &site;
  setting.flags.netRadiationGiven = s.netRadiationGiven;
  setting.flags.conductionMethod = 4;
  const StepInput input{s.forcing, s.ATF, s.Cf, {StepTime{2005.0f, 12.0f, 7.0f, 13.0f}, &quiet}};
  CarriedState start;
  start.state = s.state;
  start.history.Ts.assign(24, s.TsPrev);
  start.history.Tave.assign(24, s.Tave);
  for (auto _ : state) {
    CarriedState carried = start;
    StepOutcome outcome;
    stepSnowpack(setting, input, carried, outcome);
    benchmark::DoNotOptimize(outcome);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_stepSnowpack)->Apply(allScenarios);

// One evaluation of the rates at the scenario's state.
void BM_computeRates(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const RateSetup setup(s);
  for (auto _ : state) {
    float refDep = 0.0f;
    RateSet r{};
    computeRates(s.state.Ub, s.state.SWE, s.state.SWEc, setup.in, refDep, r);
    benchmark::DoNotOptimize(r);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_computeRates)->Apply(allScenarios);

// The coupled surface and canopy temperature solution of one evaluation.
void BM_solveSurfaceTemp(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  for (auto _ : state) {
    const SurfaceSolution solution = solveSurfaceTemp(setup.ctx, setup.terms, 0.0f, 0.0f);
    benchmark::DoNotOptimize(solution);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_solveSurfaceTemp)->Apply(allScenarios);

// The canopy temperature for a surface at 0 C.
void BM_solveCanopyTemp(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  for (auto _ : state) {
    float Tc = setup.ctx.TaK;
    float canopyMeltEnergy = 0.0f;
    const float result = solveCanopyTempWith(
        Tc, Tk, setup.ctx, 0.0f, canopyMeltEnergy,
        [&](float c, float ts, float q) { return canopyClosureAt(setup.ctx, setup.terms, c, ts, q); });
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(canopyMeltEnergy);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_solveCanopyTemp)->Apply(forestScenarios);

// The surface energy balance at one trial pair of temperatures
// (evalSurfaceClosure: the solvers evaluate it with its terms prepared once
// per rate evaluation).
void BM_evalSurfaceClosure(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  float Ts = setup.ctx.TaK - 2.0f;  // (K)
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ts);
    benchmark::DoNotOptimize(surfaceClosureAt(setup.ctx, setup.terms, Ts, setup.ctx.TaK, 0.0f));
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_evalSurfaceClosure)->Apply(allScenarios);

// The canopy energy balance at one trial pair of temperatures (evalCanopyClosure, as the solvers evaluate it).
void BM_evalCanopyClosure(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  float Tc = setup.ctx.TaK + 1.0f;  // (K)
  for (auto _ : state) {
    benchmark::DoNotOptimize(Tc);
    benchmark::DoNotOptimize(canopyClosureAt(setup.ctx, setup.terms, Tc, setup.ctx.TaK - 2.0f, 0.0f));
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_evalCanopyClosure)->Apply(forestScenarios);

// Both balances at one pair, as the coupled iteration evaluates them.
void BM_balancesAt(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  float Ts = setup.ctx.TaK - 2.0f;  // (K)
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ts);
    benchmark::DoNotOptimize(balancesAt(setup.ctx, setup.terms, Ts, setup.ctx.TaK + 1.0f, 0.0f, 0.0f));
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_balancesAt)->Apply(forestScenarios);

// The turbulent fluxes inside each closure evaluation, with the exchange
// the closures hold fixed (turbulentFluxes for one trial temperature).
void BM_turbulentFluxes(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  const StepForcing& f = s.forcing;
  float Ts = f.Ta - 2.0f;  // (C)
  const float esTc = svp(f.Ta);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ts);
    TurbulentFluxes out{};
    turbulentFluxesAt(setup.terms.turbulence, f.Ta, Ts, svp(Ts), esTc, out);
    benchmark::DoNotOptimize(out);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_turbulentFluxes)->Apply(allScenarios);

// The net longwave inside each closure evaluation (netLongwave for one trial temperature).
void BM_netLongwave(benchmark::State& state) {
  const Scenario& s = scenario(state.range(0));
  const ClosureSetup setup(s);
  float Ts = s.forcing.Ta - 2.0f;  // (C)
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ts);
    const NetLongwave net = netLongwaveAt(setup.terms.longwave, Ts, s.forcing.Ta);
    benchmark::DoNotOptimize(net);
  }
  nameAfterScenario(state);
}
BENCHMARK(BM_netLongwave)->Apply(allScenarios);

// What a run computes once: the site constants of the forest.
void BM_siteConstants(benchmark::State& state) {
  const ModelParams mp = testing::typicalModelParams();
  const SiteVars sv = benchSite(true);
  for (auto _ : state) benchmark::DoNotOptimize(siteConstants(mp, sv));
}
BENCHMARK(BM_siteConstants);

// The records of a day-and-night sequence of steps at the cold open site
// (or the forest), with the temperature, wind and sunshine of each hour: the
// numbers a run writes, some columns changing every step, others seldom.
using RecordStream = std::vector<OutputRecord>;

RecordStream simulatedRecords(bool forest, int steps) {
  const Scenario& s = scenario(forest ? 2 : 0);
  const ModelParams mp = testing::typicalModelParams();
  const SiteVars sv = benchSite(forest);
  const SiteConstants site = siteConstants(mp, sv);
  QuietConsole quiet;
  StepSetting setting;
  setting.dt = 1.0f;
  setting.mp = &mp;
  setting.sv = &sv;
  setting.site = &site;
  setting.flags.conductionMethod = 4;
  CarriedState carried;
  carried.state = s.state;
  carried.history.Ts.assign(24, s.TsPrev);
  carried.history.Tave.assign(24, s.Tave);
  RecordStream stream;
  for (int n = 0; n < steps; ++n) {
    const int hour = n % 24;
    const float day = std::sin(static_cast<float>(hour - 6) * 0.2617994f);  // -1 to 1 over the day (-)
    StepForcing forcing = s.forcing;
    forcing.Ta = s.forcing.Ta + 4.0f * day;
    forcing.V = s.forcing.V * (1.0f + 0.3f * std::cos(static_cast<float>(n) * 0.37f));
    forcing.Qsi = day > 0.0f ? 1800.0f * day : 0.0f;
    forcing.cosZen = day > 0.0f ? 0.6f * day : 0.0f;
    forcing.P = n % 37 < 5 ? 0.001f : 0.0f;
    const StepTime time{2005.0f, 12.0f, static_cast<float>(1 + n / 24), static_cast<float>(hour + 1)};
    StepOutcome outcome;
    stepSnowpack(setting, StepInput{forcing, s.ATF, s.Cf, {time, &quiet}}, carried, outcome);
    OutputRecord record;
    record.year = 2005;
    record.month = 12;
    record.day = 1 + n / 24;
    const std::array<float, 13> driver{static_cast<float>(hour + 1),
                                       s.ATF,
                                       forcing.cosZen,
                                       0.0f,
                                       0.0f,
                                       forcing.Ta,
                                       forcing.P,
                                       forcing.V,
                                       forcing.RH,
                                       forcing.Qsi,
                                       forcing.Qli,
                                       forcing.QnetOb,
                                       forcing.cosZen};
    std::copy(driver.begin(), driver.end(), record.reals.begin());
    for (std::size_t k = 0; k < StepOutputItems::count; ++k) record.reals[driver.size() + k] = outcome.output[k];
    record.reals.back() = carried.totals.cumP - carried.totals.cumMelt;
    stream.push_back(record);
  }
  return stream;
}

// One output record of 67 numbers written to the null device, the records
// of a simulated sequence in turn.
void BM_writeOutputRecord(benchmark::State& state) {
  const RecordStream stream = simulatedRecords(state.range(0) != 0, 1024);
  OutputFile file("/dev/null");
  std::size_t n = 0;
  for (auto _ : state) {
    file.writeRecord(stream[n]);
    n = (n + 1) % stream.size();
  }
  file.close();
  state.SetLabel(state.range(0) != 0 ? "forest" : "open");
}
BENCHMARK(BM_writeOutputRecord)->Arg(0)->Arg(1);

}  // namespace
}  // namespace pointsnow

BENCHMARK_MAIN();
