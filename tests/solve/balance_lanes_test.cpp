// The balances in vector lanes against the scalar ones, bit for bit: every
// lane of balancesInLanes is balancesAt at its pair of temperatures, and
// solveSurfaceTempInLanes is solveSurfaceTemp (values, passes and console),
// over evaluations that take each branch the lanes handle (calm air, open and
// forest, observed radiation, each conduction method, a refreezing front, a
// snowy canopy) and trial temperatures on both sides of each per-lane branch
// (water or ice, stable or unstable, the cap of the Richardson number), not
// numbers included.
#include "model/solve/balance_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/rates/rates.hpp"
#include "model/solve/surface_temperature.hpp"
#include "tests/solve/solve_inputs.hpp"

namespace pointsnow {
namespace {

using testing::ClosureSetup;
using testing::ConsoleCapture;

// A value's bits; every NaN as one. Which sign or payload a NaN made from infinities or other NaNs carries
// depends on the order the compiler gives the operands, in the scalar code as in the lanes (the builds with
// the sanitizers order them otherwise), and no output carries it: a NaN stops the run.
std::uint32_t bits(float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); }

// An evaluation: what it changes in the typical winter hour under a forest.
struct Evaluation {
  const char* name;
  std::function<void(ClosureSetup&)> change;
};

const std::vector<Evaluation>& evaluations() {
  static const std::vector<Evaluation> table = {
      {"forest", [](ClosureSetup&) {}},
      {"open", [](ClosureSetup& s) { s.sv.leafAreaIndex = 0.0f; }},
      {"no cover", [](ClosureSetup& s) { s.sv.canopyCover = 0.0f; }},
      {"calm", [](ClosureSetup& s) { s.ctx.V = 0.0f; }},
      {"calm open", [](ClosureSetup& s) { s.ctx.V = 0.0f, s.sv.leafAreaIndex = 0.0f; }},
      {"observed radiation", [](ClosureSetup& s) { s.ctx.netRadFlag = 1, s.ctx.QnetOb = -120.0f; }},
      {"conduction 1", [](ClosureSetup& s) { s.ctx.conductionMethod = 1; }},
      {"conduction 2", [](ClosureSetup& s) { s.ctx.conductionMethod = 2; }},
      {"conduction 3", [](ClosureSetup& s) { s.ctx.conductionMethod = 3; }},
      {"refreezing", [](ClosureSetup& s) { s.ctx.Ub = 500.0f, s.ctx.refDep = 0.01f; }},
      {"snowy canopy", [](ClosureSetup& s) { s.ctx.SWEc = 0.002f, s.ctx.fsc = 0.4f, s.ctx.Ta = 3.0f; }},
      {"snowing", [](ClosureSetup& s) { s.ctx.P = 0.002f, s.ctx.Qps = -4.0f; }},
      {"warm wind", [](ClosureSetup& s) { s.ctx.Ta = 12.0f, s.ctx.V = 9.0f, s.ctx.RH = 0.3f; }},
      {"bare and warm", [](ClosureSetup& s) { s.ctx.SWE = 0.0f, s.ctx.Ta = 8.0f, s.sv.leafAreaIndex = 0.0f; }},
      {"low Richardson cap", [](ClosureSetup& s) { s.mp.maxRichardson = 0.01f; }},
  };
  return table;
}

// Trial temperatures (K): the air's neighbourhood, 0 C and the floats next
// to it, far values, infinities and a NaN.
std::vector<float> trialTemperatures(float TaK) {
  std::vector<float> t = {Tk,
                          std::nextafter(Tk, 0.0f),
                          std::nextafter(Tk, 1000.0f),
                          TaK,
                          TaK + 0.01f,
                          TaK - 0.01f,
                          150.0f,
                          200.0f,
                          320.0f,
                          400.0f,
                          0.0f,
                          -1.0f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float d = -30.0f; d <= 30.0f; d += 0.75f) t.push_back(TaK + d);
  return t;
}

TEST(BalanceLanes, EveryLaneIsTheScalarBalanceAtItsPair) {
  for (const Evaluation& evaluation : evaluations()) {
    SCOPED_TRACE(evaluation.name);
    ClosureSetup setup;
    evaluation.change(setup);
    setup.ctx.TaK = Tk + setup.ctx.Ta;
    prepareClosures(setup.ctx);
    const ClosureTerms terms = closureTerms(setup.ctx);
    const std::vector<float> trials = trialTemperatures(setup.ctx.TaK);
    for (const float QpsUsed : {0.0f, -3.5f}) {
      for (std::size_t i = 0; i < trials.size(); ++i) {
        for (std::size_t j = 0; j < trials.size(); j += 3) {
          // Four lanes of different pairs: (Ts, Tc), (Tc, Ts) and neighbours.
          const std::array<float, balanceLaneCount> Ts = {trials[i], trials[j], trials[i],
                                                          trials[(i + j) % trials.size()]};
          const std::array<float, balanceLaneCount> Tc = {trials[j], trials[i], trials[(i + 1) % trials.size()],
                                                          trials[i]};
          const BalanceLanes lanes = balancesInLanes(setup.ctx, terms, Ts, Tc, QpsUsed, 1.25f, balanceLaneCount);
          for (int k = 0; k < balanceLaneCount; ++k) {
            const BalancePair scalar = balancesAt(setup.ctx, terms, Ts[k], Tc[k], QpsUsed, 1.25f);
            ASSERT_EQ(bits(scalar.surface), bits(lanes.surface[k])) << "Ts " << Ts[k] << " Tc " << Tc[k];
            ASSERT_EQ(bits(scalar.canopy), bits(lanes.canopy[k])) << "Ts " << Ts[k] << " Tc " << Tc[k];
          }
          // The surface flux of the refreezing front at two temperatures.
          const SurfaceFluxPair fluxes = surfaceFluxesInLanes(setup.ctx, terms, trials[i], trials[j]);
          float TcUsed = 0.0f;
          ASSERT_EQ(bits(surfaceFluxAt(setup.ctx, terms, trials[i], TcUsed)), bits(fluxes.first)) << trials[i];
          ASSERT_EQ(bits(surfaceFluxAt(setup.ctx, terms, trials[j], TcUsed)), bits(fluxes.second)) << trials[j];
        }
      }
    }
  }
}

// The depth of the refreezing front from its two surface fluxes in lanes.
TEST(BalanceLanes, TheRefreezingDepthInLanesIsTheScalarOne) {
  int fronts = 0;
  for (const Evaluation& evaluation : evaluations()) {
    SCOPED_TRACE(evaluation.name);
    for (const float Ta : {-10.0f, -2.0f, 0.0f, 3.0f}) {
      for (const float Qps : {0.0f, -20.0f, 20.0f}) {
        ClosureSetup setup;
        evaluation.change(setup);
        setup.ctx.Ta = Ta;
        setup.ctx.TaK = Tk + Ta;
        setup.ctx.Qps = Qps;
        prepareClosures(setup.ctx);
        const ClosureTerms terms = closureTerms(setup.ctx);
        for (const float r : {0.0f, 0.002f, 0.05f, 1.0f}) {
          const float depth = refreezeDepth(setup.ctx, terms, r);
          EXPECT_EQ(bits(depth), bits(refreezeDepth(setup.ctx, terms, r, true))) << Ta << " " << Qps << " " << r;
          if (depth > 0.0f) ++fronts;
        }
      }
    }
  }
  // The table reaches fronts that advance, not only the cases without one.
  EXPECT_GT(fronts, 0);
}

// The whole solution, over air temperatures that converge, melt the surface
// or the canopy, and fall back to bisection.
TEST(BalanceLanes, TheSurfaceSolutionInLanesIsTheScalarOne) {
  int bisections = 0;
  for (const Evaluation& evaluation : evaluations()) {
    SCOPED_TRACE(evaluation.name);
    for (float Ta = -25.0f; Ta <= 15.0f; Ta += 2.5f) {
      for (const float Qps : {0.0f, 40.0f}) {
        SCOPED_TRACE(Ta);
        ClosureSetup setup;
        evaluation.change(setup);
        setup.ctx.Ta = setup.ctx.Ta + Ta;
        setup.ctx.TaK = Tk + setup.ctx.Ta;
        prepareClosures(setup.ctx);
        const ClosureTerms terms = closureTerms(setup.ctx);
        SurfaceSolution scalar{};
        SurfaceSolution lanes{};
        std::string scalarConsole;
        std::string lanesConsole;
        {
          ConsoleCapture console(setup.ctx);
          scalar = solveSurfaceTemp(setup.ctx, terms, Qps, 2.0f);
          scalarConsole = console.text();
        }
        {
          ConsoleCapture console(setup.ctx);
          lanes = solveSurfaceTempInLanes(setup.ctx, terms, Qps, 2.0f);
          lanesConsole = console.text();
        }
        EXPECT_EQ(bits(scalar.Ts), bits(lanes.Ts));
        EXPECT_EQ(bits(scalar.Tc), bits(lanes.Tc));
        EXPECT_EQ(bits(scalar.surfaceMeltEnergy), bits(lanes.surfaceMeltEnergy));
        EXPECT_EQ(bits(scalar.canopyMeltEnergy), bits(lanes.canopyMeltEnergy));
        EXPECT_EQ(scalar.passes, lanes.passes);
        EXPECT_EQ(scalarConsole, lanesConsole);
        if (scalarConsole.find("Bisection") != std::string::npos) ++bisections;
      }
    }
  }
  // The table reaches the fallbacks too.
  EXPECT_GT(bisections, 0);
}

}  // namespace
}  // namespace pointsnow
