// Inputs for the solver and closure tests: typical parameters and site values,
// and an evaluation context for a winter hour under a forest canopy.
#pragma once

#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
#include "model/common/records.hpp"
#include "model/solve/energy_closure.hpp"

namespace pointsnow::testing {

inline ModelParams typicalParams() {
  constexpr std::array<float, ModelParams::count> values{3.0f,    -1.0f, 0.99f,   2.09f, 2.0f,  0.010f, 450.0f, 1700.0f,
                                                         0.05f,   20.0f, 0.1f,    0.25f, 0.95f, 0.65f,  1.0f,   4.0f,
                                                         0.0654f, 1.0f,  0.0f,    0.0f,  0.01f, 0.0f,   0.98f,  0.5f,
                                                         0.0f,    0.5f,  0.0046f, 0.25f, 0.5f,  0.857f, 0.16f,  0.5f};
  ModelParams mp{};
  for (int n = 1; n <= ModelParams::count; ++n) mp(n) = values[static_cast<std::size_t>(n - 1)];
  return mp;
}

inline SiteVars typicalSite() {
  constexpr std::array<float, SiteVars::count> values{1.0f, 87000.0f, 0.0f, 0.1f, 0.8f, 15.0f, 2.5f, 6.6f, 1.0f};
  SiteVars sv{};
  for (int n = 1; n <= SiteVars::count; ++n) sv(n) = values[static_cast<std::size_t>(n - 1)];
  return sv;
}

// Owns the parameter records the context points to.
struct ClosureSetup {
  ModelParams mp = typicalParams();
  SiteVars sv = typicalSite();
  EvalContext ctx{};

  ClosureSetup() { reset(); }
  ClosureSetup(const ClosureSetup&) = delete;
  ClosureSetup& operator=(const ClosureSetup&) = delete;

  // A cold hour with a snowpack, a canopy without snow and computed radiation.
  void reset() {
    ctx = EvalContext{};
    ctx.Ub = -2000.0f;
    ctx.SWE = 0.3f;
    ctx.SWEc = 0.0f;
    ctx.dt = 1.0f;
    ctx.Ta = -5.0f;
    ctx.TaK = Tk + ctx.Ta;
    ctx.ea = 300.0f;
    ctx.Tave = -3.0f;
    ctx.refDep = 0.0f;
    const float kappa = mp.snowConductivity / (mp.snowDensity * Ci);
    const float ze = std::sqrt(2.0f * kappa / 0.261799f) * mp.dampingDepthFactor;
    ctx.kze = mp.snowConductivity / ((mp.snowDensity * ze) * Ci);
    ctx.fsc = 0.0f;
    ctx.mp = &mp;
    ctx.sv = &sv;
    ctx.netRadFlag = 0;
    ctx.QnetOb = 0.0f;
    ctx.conductionMethod = 4;
    ctx.recent = RecentTemps{270.0f, 269.0f, 268.5f, 269.5f};
    ctx.albedo = 0.8f;
    ctx.Qsi = 400.0f;
    ctx.ATF = 0.6f;
    ctx.Qli = 850.0f;
    ctx.cosZen = 0.4f;
    ctx.Cf = 0.3f;
    ctx.emisC = mp.canopyEmissivity;
    ctx.emisS = mp.snowEmissivity;
    ctx.RH = 0.7f;
    ctx.V = 2.0f;
    ctx.P = 0.0f;
    ctx.Inmax = 0.005f;
    ctx.Qps = 0.0f;
    ctx.time = StepTime{2005.0f, 12.0f, 7.0f, 13.0f};
    prepareClosures(ctx);
  }

  // Calm air and observed net radiation: the only term left in the surface
  // balance besides QnetOb and the precipitation heat is the conduction.
  void conductionOnly() {
    ctx.V = 0.0f;
    ctx.netRadFlag = 1;
    ctx.QnetOb = 0.0f;
    prepareClosures(ctx);
  }
};

// Captures the console for the lifetime of the object.
class ConsoleCapture {
 public:
  ConsoleCapture() { redirectConsole(&stream_); }
  ~ConsoleCapture() { redirectConsole(nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

// A real as the console writes it.
inline std::string realText(float value) {
  std::string text;
  appendReal(text, value);
  return text;
}

}  // namespace pointsnow::testing
