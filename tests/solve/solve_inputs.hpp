// Inputs for the solver and closure tests: an evaluation context for a winter
// hour under a forest canopy with the typical parameters and site values, and
// a balance shape on which Newton's method never settles.
#pragma once

#include <cmath>
#include <string>

#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
#include "model/common/records.hpp"
#include "model/solve/energy_closure.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow::testing {

// Owns the parameter records the context points to.
struct ClosureSetup {
  ModelParams mp = typicalModelParams();
  SiteVars sv = typicalSiteVars();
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
    ctx.notices.time = StepTime{2005.0f, 12.0f, 7.0f, 13.0f};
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

// A balance shape for the solvers: Newton's method jumps from x to about -x
// on a signed square root, so it never converges and the fallbacks must act.
inline float signedRoot(float x) { return std::copysign(std::sqrt(std::fabs(x)), x); }

// A real as the console writes it.
inline std::string realText(float value) {
  std::string text;
  appendReal(text, value);
  return text;
}

}  // namespace pointsnow::testing
