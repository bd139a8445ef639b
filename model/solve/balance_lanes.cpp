// The balances at four pairs of trial temperatures in the four lanes of a
// 128-bit vector (SSE2 on x86-64, which every such processor has, so nothing
// is chosen at run time). Every expression below is the scalar code's, in its
// order, on vectors: see energy_closure.cpp, turbulence.cpp,
// canopy_radiation.cpp and vapour_pressure.cpp for what each term means.
#include "model/solve/balance_lanes.hpp"

#include <cmath>

#include "model/common/constants.hpp"
#include "model/physics/turbulence.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "model/solve/surface_temperature.hpp"

namespace pointsnow {

namespace {

using Lanes = float __attribute__((vector_size(16)));  // four floats
using Mask = int __attribute__((vector_size(16)));     // four lanes of a comparison: -1 true, 0 false
static_assert(sizeof(Lanes) == balanceLaneCount * sizeof(float));

Lanes splat(float v) { return Lanes{v, v, v, v}; }

Lanes load(const std::array<float, balanceLaneCount>& v) { return Lanes{v[0], v[1], v[2], v[3]}; }

std::array<float, balanceLaneCount> store(Lanes v) { return {v[0], v[1], v[2], v[3]}; }

// Each lane from `yes` where the mask holds, from `no` elsewhere.
Lanes select(Mask m, Lanes yes, Lanes no) { return m ? yes : no; }

// The polynomial of svpWater or svpIce in every lane (Pa), T in degrees C.
Lanes svpPolynomial(const std::array<float, 7>& a, Lanes T) {
  Lanes x = a[6] * T;
  for (int k = 5; k >= 1; --k) {
    x = (x + a[static_cast<std::size_t>(k)]) * T;
  }
  return (x + a[0]) * svpHPaToPa;
}

// svp: over water at or above 0 C, over ice below (a NaN takes ice, as the scalar test fails).
Lanes svp(Lanes T) {
  const Mask water = T >= 0.0f;
  return select(water, svpPolynomial(svpWaterCoefficients, T), svpPolynomial(svpIceCoefficients, T));
}

// The stability-corrected resistance r / f(Ri): (1 - 5 Ri)^2 where Ri > 0,
// the C library's powf(1 - 5 Ri, 0.75) elsewhere (NaN included), lane by lane.
// Only the lanes below `used` are computed.
Lanes stabilityCorrected(float r, Lanes Ri, int used) {
  const Mask stable = Ri > 0.0f;
  const Lanes f = 1.0f - turbulentStabilitySlope * Ri;
  const Lanes base = 1.0f - turbulentStabilitySlope * Ri;
  Lanes unstable = splat(1.0f);
  for (int i = 0; i < used; ++i) {
    if (stable[i] == 0) unstable[i] = std::pow(base[i], turbulentUnstableExponent);
  }
  // Each lane divides r by the denominator of its own branch.
  return r / select(stable, f * f, unstable);
}

// heatConductionAt in every lane; the method and the refreezing test are the evaluation's.
Lanes heatConduction(const ConductionTerms& t, Lanes Ts) {
  switch (t.method) {
    case 1:
      return t.capacityRate * (Ts - t.Tbar);
    case 2:
      return t.G1 * (Ts - t.Tbar);
    case 3:
      return t.G1 * (Ts - t.Tbar) + t.storage * (Ts - t.TsPrev) / t.cycleTime;
    default:
      if (t.refreezing) return t.refrozenConductance * (Ts - Tk) / t.refDep;
      return t.G1 * (Ts - t.Ts24) + t.storage * (Ts - t.TsPrev) / t.cycleTime + t.slowWave;
  }
}

}  // namespace

std::string_view balanceLanesPath() {
#if defined(__SSE2__)
  return "sse2";
#else
  return "generic";
#endif
}

namespace {

// The terms of the balances in every lane that the temperatures change.
struct LaneFluxes {
  Lanes Qh, Qe, QHc, QEc;  // turbulent fluxes to the snow and the canopy (kJ/m2/hr)
  Lanes Qlns, Qlnc;        // net longwave of the snow and the canopy, computed radiation only (kJ/m2/hr)
  Lanes Qc;                // heat conducted from the surface into the pack (kJ/m2/hr)
};

// The residuals of the surface and the canopy in every lane.
struct Residuals {
  Lanes surface;
  Lanes canopy;
};

// surfaceTermsAt, canopyTermsAt and fluxTermsAt with the longwave exchange `longwave`.
[[gnu::always_inline]] inline LaneFluxes fluxesAt(const EvalContext& ctx, const ClosureTerms& terms,
                                                  const LongwaveExchange& longwave, Lanes Ts, Lanes Tc, int used) {
  const TurbulentExchange& x = terms.turbulence;
  const WindProfile& p = x.profile;
  const NeutralExchange& n = x.neutral;

  // The surface's terms (surfaceTermsAt): vapour pressure, conductances, conduction.
  const Lanes TsC = Ts - Tk;
  Lanes esTs = splat(0.0f);
  if (!x.calm) esTs = svp(TsC);
  Lanes Rkinsc = splat(0.0f);
  Lanes Rkinc = splat(0.0f);
  float gLeaf = 0.0f;
  if (!x.calm) {
    // richardson: the bulk number capped at maxRi as std::min(maxRi, Ri) caps it.
    const Lanes RiRaw = ((x.Ta - TsC) * gravity * p.z) / (n.VzVz * ((x.Ta + TsC) * 0.5f + Tk));
    const Lanes Ri = select(RiRaw < p.maxRi, RiRaw, splat(p.maxRi));
    const Lanes corrected = 1.0f / stabilityCorrected(n.R2, Ri, used);
    if (!p.canopy) {
      Rkinsc = corrected;
    } else {
      gLeaf = n.gLeaf;
      Rkinc = corrected;
      Rkinsc = splat(n.Rkinsc);
    }
  }
  const Lanes Qc = heatConduction(terms.conduction, Ts);

  // The canopy's terms (canopyTermsAt).
  const Lanes TcC = Tc - Tk;
  Lanes esTc = splat(0.0f);
  if (!x.calm && p.canopy) esTc = svp(TcC);

  // The turbulent fluxes (turbulentFluxesWith).
  Lanes Qh = splat(0.0f);
  Lanes Qe = splat(0.0f);
  Lanes QHc = splat(0.0f);
  Lanes QEc = splat(0.0f);
  if (!x.calm) {
    const float Ta = x.Ta;
    const float ea = x.ea;
    if (!p.canopy) {
      Qh = x.rhoCpAir * Rkinsc * (Ta - TsC);
      Qe = x.latFacAir * Rkinsc * (ea - esTs);
    } else {
      const Lanes total = x.gLeafRef + Rkinc;
      const Lanes Tac = (TcC * gLeaf + x.TagRef + TsC * Rkinc) / total;
      const Lanes eac = (x.eagRef + Rkinc * esTs + esTc * gLeaf) / total;
      const Lanes rhoCp = x.airPressure / (Rd * (Tac + Tk)) * cp;
      const Lanes latFac = turbulentLatentFactor / (Rd * (Tac + Tk));
      QHc = gLeaf * rhoCp * (Tac - TcC);
      if (x.canopyVapour) QEc = gLeaf * latFac * (eac - esTc) * x.fsc;
      Qh = rhoCp * Rkinc * (Tac - TsC);
      Qe = Rkinc * latFac * (eac - esTs);
    }
  }

  // The net longwave (netLongwaveAt), with computed radiation only.
  Lanes Qlns = splat(0.0f);
  Lanes Qlnc = splat(0.0f);
  if (ctx.netRadFlag == 0) {
    const LongwaveExchange& l = longwave;
    const Lanes TsKl = TsC + l.Tk;
    const Lanes TsK2 = TsKl * TsKl;
    const Lanes Ls = l.emisSsigma * (TsK2 * TsK2);
    if (!l.canopy) {
      Qlns = l.emisSQli - Ls;
    } else {
      const Lanes TcKl = TcC + l.Tk;
      const Lanes TcK2 = TcKl * TcKl;
      const Lanes T4 = TcK2 * TcK2;
      const Lanes L0 = l.bareEmission * T4;
      const Lanes Lce = l.snowyEmission * T4;
      Qlns = (l.QliTauD + L0) * l.emisS - Ls;
      Qlnc = (Ls + l.oneMinusEmisS * Lce) * l.oneMinusTauD + ((l.QliToCanopy - L0) - Lce);
    }
  }

  return {Qh, Qe, QHc, QEc, Qlns, Qlnc, Qc};
}

// The residuals (surfaceResidual, canopyResidual) with the closures' longwave exchange.
[[gnu::always_inline]] inline Residuals residualsAt(const EvalContext& ctx, const ClosureTerms& terms, Lanes Ts,
                                                    Lanes Tc, float QpsUsed, float QpcUsed, int used) {
  const LaneFluxes f = fluxesAt(ctx, terms, terms.longwave, Ts, Tc, used);
  const Lanes Rn = ctx.netRadFlag != 0 ? splat(ctx.QnetOb) : ctx.Qsns + f.Qlns;
  Residuals out;
  out.surface = f.Qh + f.Qe + QpsUsed - f.Qc + Rn;
  out.canopy = ctx.netRadFlag != 0 ? splat(0.0f) : ctx.Qsnc + f.Qlnc + f.QHc + f.QEc + QpcUsed;
  return out;
}

}  // namespace

BalanceLanes balancesInLanes(const EvalContext& ctx, const ClosureTerms& terms,
                             const std::array<float, balanceLaneCount>& Ts,
                             const std::array<float, balanceLaneCount>& Tc, float QpsUsed, float QpcUsed, int used) {
  const Residuals r = residualsAt(ctx, terms, load(Ts), load(Tc), QpsUsed, QpcUsed, used);
  return {store(r.surface), store(r.canopy)};
}

SurfaceFluxPair surfaceFluxesInLanes(const EvalContext& ctx, const ClosureTerms& terms, float Ts1, float Ts2) {
  // surfaceFluxAt: snow in the canopy holds it at 0 C, a canopy without snow is at the air temperature.
  const float TcUsed = ctx.SWEc != 0.0f ? Tk : ctx.TaK;
  const LaneFluxes f = fluxesAt(ctx, terms, terms.fluxLongwave, Lanes{Ts1, Ts2, Ts1, Ts1}, splat(TcUsed), 2);
  const Lanes Rn = ctx.netRadFlag != 0 ? splat(ctx.QnetOb) : ctx.Qsns + f.Qlns;
  const Lanes flux = f.Qh + f.Qe + ctx.Qps + Rn;
  return {flux[0], flux[1]};
}

namespace {

// The closures of the lane path: one value through the scalar evaluator, two
// or three that an iteration needs together through the lanes.
class LaneBalances {
 public:
  LaneBalances(const EvalContext& ctx, const ClosureTerms& terms) : ctx_(ctx), terms_(terms), evaluator_(ctx, terms) {}

  struct Surface {
    LaneBalances& b;
    float operator()(float s, float c, float q) const { return b.evaluator_.surface(s, c, q); }
    NewtonSample twoAt(float s1, float s2, float c, float q) const {
      const Residuals v = residualsAt(b.ctx_, b.terms_, Lanes{s1, s2, s1, s1}, splat(c), q, 0.0f, 2);
      return {v.surface[0], v.surface[1]};
    }
  };
  struct Canopy {
    LaneBalances& b;
    float operator()(float c, float s, float q) const { return b.evaluator_.canopy(c, s, q); }
    NewtonSample twoAt(float c1, float c2, float s, float q) const {
      const Residuals v = residualsAt(b.ctx_, b.terms_, splat(s), Lanes{c1, c2, c1, c1}, 0.0f, q, 2);
      return {v.canopy[0], v.canopy[1]};
    }
  };

  // The six values of a coupled iteration, as pairedSampler takes them from
  // pairs at (s, c), (s + h, c) and (s, c + h).
  CoupledSample coupled(float s, float c, float QpsUsed, float Qpc) const {
    constexpr float h = coupledDifference;
    const float sh = s + h;
    const float ch = c + h;
    const Residuals v = residualsAt(ctx_, terms_, Lanes{s, sh, s, s}, Lanes{c, c, ch, c}, QpsUsed, Qpc, 3);
    return CoupledSample{v.surface[0], v.canopy[0], v.surface[1], v.surface[2], v.canopy[1], v.canopy[2]};
  }

 private:
  const EvalContext& ctx_;
  const ClosureTerms& terms_;
  BalanceEvaluator evaluator_;
};

}  // namespace

SurfaceSolution solveSurfaceTempInLanes(const EvalContext& ctx, const ClosureTerms& terms, float Qps, float Qpc) {
  LaneBalances balances(ctx, terms);
  const LaneBalances::Surface surface{balances};
  const LaneBalances::Canopy canopy{balances};
  return solveSurfaceTempWith(ctx, Qps, Qpc, surface, canopy, [&](float QpsUsed, float QpcGiven) {
    return [&balances, QpsUsed, QpcGiven](float s, float c) { return balances.coupled(s, c, QpsUsed, QpcGiven); };
  });
}

}  // namespace pointsnow
