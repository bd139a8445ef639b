// Snow surface temperature (and canopy temperature) that close the energy
// balances for one rate evaluation.
#pragma once

#include <algorithm>
#include <cmath>

#include "model/common/constants.hpp"
#include "model/solve/balance_temperature.hpp"
#include "model/solve/canopy_temperature.hpp"
#include "model/solve/energy_closure.hpp"

namespace pointsnow {

struct SurfaceSolution {
  float Ts;                 // snow surface temperature (C); at most 0 C where snow lies
  float Tc;                 // canopy temperature (C); Ta without a canopy
  float surfaceMeltEnergy;  // energy surplus at 0 C of a capped surface (kJ/m2/hr)
  float canopyMeltEnergy;   // energy surplus at 0 C of a snow-holding canopy (kJ/m2/hr); 0 without canopy
  int passes = 0;           // passes of canopy and surface solves run; 0 when the coupled iteration closed both
};

// Qps, Qpc: precipitation heat delivered to the snow and to the canopy (kJ/m2/hr).
SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, float Qps, float Qpc);

// The same with the closures' terms computed beforehand (closureTerms(ctx)).
SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, const ClosureTerms& terms, float Qps, float Qpc);

// The same solution, bit for bit, with the balances that an iteration needs
// together evaluated at once in vector lanes (balance_lanes.hpp): the three
// pairs of a coupled Newton iteration, the iterate and its perturbed value of
// a one-variable Newton step. Bisection and single values stay scalar.
SurfaceSolution solveSurfaceTempInLanes(const EvalContext& ctx, const ClosureTerms& terms, float Qps, float Qpc);

// The surface's scheme within each pass.
inline constexpr BalanceScheme surfaceScheme{
    .perturbation = 0.99998164f,
    .stepFactor = 1.835823e-05f,
    .tolerance = 0.005f,
    .iterationLimit = 20,
    .guardBelowAir = 50.0f,
    .resolution = 0.005f,
    .largeRange = "Bisection surface temperature solution with large range",
    .failed = "Bisection surface temperature solution failed with large range",
    .assumed = "A surface temperature of 273 K assumed",
};

// Coupled Newton iteration on surface and canopy temperature together.
constexpr float coupledDifference = 0.01f;  // forward-difference step (K)
constexpr float coupledStepLimit = 5.0f;    // largest step either way (K)
constexpr float coupledTolerance = 0.001f;  // both steps at most this: converged (K)
constexpr int coupledIterationLimit = 20;

// Passes of canopy solve and surface solve.
constexpr float passTolerance = 0.005f;   // change of Tc over a pass that ends the loop (K)
constexpr float firstPassChange = 0.01f;  // change carried into the first test: a second pass always runs (K)
constexpr int passLimit = 11;

struct CoupledOutcome {
  bool converged;  // false: degenerate, or no convergence within the iteration limit
  float s;         // surface temperature of the last iterate (K)
  float c;         // canopy temperature of the last iterate (K)
};

inline float limitCoupledStep(float step) {
  if (step > coupledStepLimit) return coupledStepLimit;
  if (step < -coupledStepLimit) return -coupledStepLimit;
  return step;
}

// The six balance values of one coupled iteration at (s, c) (K), with the
// forward-difference step h: F0 = F(s, c), G0 = G(c, s), F1 = F(s + h, c),
// F2 = F(s, c + h), G1 = G(c, s + h), G2 = G(c + h, s) (kJ/m2/hr).
struct CoupledSample {
  float F0, G0, F1, F2, G1, G2;
};

// Newton iteration for F(s, c) = G(c, s) = 0 from the air temperature TaK (K),
// with forward differences for the four partial derivatives; sample(s, c)
// gives the six values of an iteration.
template <typename Sample>
CoupledOutcome solveCoupledSampled(float TaK, const Sample& sample) {
  constexpr float h = coupledDifference;
  float s = TaK;
  float c = TaK;
  for (int iterations = 1;; ++iterations) {
    const CoupledSample v = sample(s, c);
    const float Fs = (v.F1 - v.F0) / h;
    const float Fc = (v.F2 - v.F0) / h;
    const float Gs = (v.G1 - v.G0) / h;
    const float Gc = (v.G2 - v.G0) / h;

    // Neither balance responds to the other's temperature in a way that gives a step.
    if (Fc * Gs == 0.0f && Gc * Fs == 0.0f) return {false, s, c};
    const float det = Fc * Gs - Gc * Fs;
    // A singular system has no finite step either.
    if (det == 0.0f) return {false, s, c};
    const float ds = limitCoupledStep((Gc * v.F0 - Fc * v.G0) / det);
    const float dc = limitCoupledStep((v.G0 * Fs - Gs * v.F0) / det);
    s = s + ds;
    c = c + dc;

    if (!(std::fabs(ds) > coupledTolerance || std::fabs(dc) > coupledTolerance)) return {true, s, c};
    if (iterations >= coupledIterationLimit) return {false, s, c};
  }
}

// The six values from the two balances, evaluated one by one in the order
// F0, G0, F1, F2, G1, G2.
template <typename SurfaceClosure, typename CanopyClosure>
auto balanceSampler(float QpsUsed, float Qpc, const SurfaceClosure& surfaceClosure,
                    const CanopyClosure& canopyClosure) {
  return [=, &surfaceClosure, &canopyClosure](float s, float c) {
    constexpr float h = coupledDifference;
    CoupledSample v;
    v.F0 = surfaceClosure(s, c, QpsUsed);
    v.G0 = canopyClosure(c, s, Qpc);
    v.F1 = surfaceClosure(s + h, c, QpsUsed);
    v.F2 = surfaceClosure(s, c + h, QpsUsed);
    v.G1 = canopyClosure(c, s + h, Qpc);
    v.G2 = canopyClosure(c + h, s, Qpc);
    return v;
  };
}

// The six values from a function giving both balances at one pair of
// temperatures, pair(s, c, QpsUsed, Qpc) = {F(s, c), G(c, s)}: three
// evaluations of the shared fluxes in place of six.
template <typename BalancePairs>
auto pairedSampler(float QpsUsed, float Qpc, const BalancePairs& pair) {
  return [=, &pair](float s, float c) {
    constexpr float h = coupledDifference;
    const auto at = pair(s, c, QpsUsed, Qpc);
    const auto warmerSurface = pair(s + h, c, QpsUsed, Qpc);
    const auto warmerCanopy = pair(s, c + h, QpsUsed, Qpc);
    return CoupledSample{at.surface,           at.canopy,          warmerSurface.surface, warmerCanopy.surface,
                         warmerSurface.canopy, warmerCanopy.canopy};
  };
}

// solveSurfaceTemp with the balances given as surfaceClosure(Ts, Tc, QpsUsed)
// and canopyClosure(Tc, Ts, QpcUsed) (K, K, kJ/m2/hr -> kJ/m2/hr); ctx
// supplies Ta, SWE, SWEc, fsc, the leaf area index and the step time.
//
// makeSampler(QpsUsed, Qpc) gives the coupled iteration's sampler (see
// solveCoupledSampled); the form without it evaluates the closures one by one.
template <typename SurfaceClosure, typename CanopyClosure, typename MakeSampler>
SurfaceSolution solveSurfaceTempWith(const EvalContext& ctx, float Qps, float Qpc, const SurfaceClosure& surfaceClosure,
                                     const CanopyClosure& canopyClosure, const MakeSampler& makeSampler) {
  const float TaK = ctx.Ta + Tk;  // air temperature (K)
  // Bare ground receives only a heat loss from precipitation.
  const float QpsUsed = ctx.SWE > 0.0f ? Qps : std::min(0.0f, Qps);
  const bool hasCanopy = ctx.sv->leafAreaIndex != 0.0f;

  // Starting point of the pass loop (K). Without a canopy the canopy
  // temperature the surface balance receives is the air's (it is not used).
  float Ts = TaK;
  float Tc = TaK;
  if (hasCanopy) {
    const CoupledOutcome coupled = solveCoupledSampled(TaK, makeSampler(QpsUsed, Qpc));
    if (coupled.converged) {
      if (ctx.SWE > 0.0f && coupled.s > Tk) {
        // Melting surface: solve again with the surface held at 0 C.
        Ts = Tk;
        Tc = coupled.c;
      } else if (ctx.SWEc > 0.0f && coupled.c > Tk) {
        // Melting canopy snow: solve again from a canopy at 0 C.
        Ts = coupled.s;
        Tc = Tk;
      } else {
        return {coupled.s - Tk, coupled.c - Tk, 0.0f, 0.0f, 0};
      }
    }
  }

  float recordedChange = firstPassChange;  // change of Tc over the previous pass (K)
  float TcOut = ctx.Ta;                    // canopy temperature reported, blended where snow lies (C)
  float canopyMeltEnergy = 0.0f;           // (kJ/m2/hr)
  for (int pass = 1;; ++pass) {
    const float Tc0 = Tc;
    if (hasCanopy) TcOut = solveCanopyTempWith(Tc, Ts, ctx, Qpc, canopyMeltEnergy, canopyClosure);

    // The surface balance against the canopy's final iterate, not its blended value.
    const HeldBalance<SurfaceClosure> balance{surfaceClosure, Tc, QpsUsed};
    Ts = solveBalance(surfaceScheme, Ts, TaK, ctx.notices, balance);

    // Where snow lies the surface cannot be above 0 C; the surplus there melts snow.
    float TsC = Ts - Tk;  // (C)
    float surfaceMeltEnergy = 0.0f;
    if (ctx.SWE > 0.0f && TsC > 0.0f) {
      surfaceMeltEnergy = balance(Tk);
      TsC = 0.0f;
    }

    if (!hasCanopy) return {TsC, ctx.Ta, surfaceMeltEnergy, 0.0f, pass};
    // The test uses the change of the previous pass: the loop ends one pass late.
    if (recordedChange <= passTolerance || pass >= passLimit) {
      return {TsC, TcOut, surfaceMeltEnergy, canopyMeltEnergy, pass};
    }
    recordedChange = std::fabs((TcOut + Tk) - Tc0);
    Tc = TcOut + Tk;
    Ts = TsC + Tk;
  }
}

template <typename SurfaceClosure, typename CanopyClosure>
SurfaceSolution solveSurfaceTempWith(const EvalContext& ctx, float Qps, float Qpc, const SurfaceClosure& surfaceClosure,
                                     const CanopyClosure& canopyClosure) {
  return solveSurfaceTempWith(ctx, Qps, Qpc, surfaceClosure, canopyClosure, [&](float QpsUsed, float QpcGiven) {
    return balanceSampler(QpsUsed, QpcGiven, surfaceClosure, canopyClosure);
  });
}

}  // namespace pointsnow
