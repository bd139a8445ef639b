// Turbulent exchange of sensible and latent heat between the snow surface, the
// canopy and the air. Above the canopy the wind follows a logarithmic profile,
// inside it an exponential decay; the eddy diffusivity follows the same decay.
// A bulk Richardson number corrects the exchange for the stability of the air.
#include "model/physics/turbulence.hpp"

#include <algorithm>
#include <cmath>

#include "model/common/constants.hpp"
#include "model/physics/vapour_pressure.hpp"

namespace pointsnow {

namespace {

constexpr float karmanSquared = karman * karman;  // k^2 (-), 0.16000001 in single precision
static_assert(karmanSquared == 0.16000001f, "k^2 is formed in single precision");
constexpr float secondsPerHour = 3600.0f;                      // converts resistances from s/m to hr/m
constexpr float stabilitySlope = turbulentStabilitySlope;      // (-), see the header
constexpr float unstableExponent = turbulentUnstableExponent;  // (-), see the header
constexpr float latentFactor = turbulentLatentFactor;          // (kJ/kg), see the header
constexpr float latentToLoss = turbulentLatentToLoss;          // (kJ/m3), see the header

// ln(z / z0s)^2, the squared log of the snow surface's wind profile (-).
float snowLogSquared(const ModelParams& mp) {
  const float l = std::log(mp.referenceHeight / mp.snowRoughness);
  return l * l;
}

// Bulk Richardson number between air at Ta and surface at Ts (C) for the
// square WW of the wind (m2/s2) over height z (m), capped at maxRi.
float richardson(float Ta, float Ts, float WW, float z, float maxRi) {
  const float Ri = ((Ta - Ts) * gravity * z) / (WW * ((Ta + Ts) * 0.5f + Tk));
  return std::min(maxRi, Ri);
}

// Neutral resistance r corrected for stability: raised in stable air (Ri > 0),
// lowered in unstable air.
float stabilityCorrected(float r, float Ri) {
  if (Ri > 0.0f) {
    const float f = 1.0f - stabilitySlope * Ri;
    return r / (f * f);
  }
  return r / std::pow(1.0f - stabilitySlope * Ri, unstableExponent);
}

}  // namespace

WindProfile windProfile(const ModelParams& mp, const SiteVars& sv) {
  WindProfile p{};
  p.z = mp.referenceHeight;
  p.snowLog2 = snowLogSquared(mp);
  p.maxRi = mp.maxRichardson;
  p.Lf = sv.canopyCover * sv.leafAreaIndex;
  p.canopy = p.Lf != 0.0f;
  if (!p.canopy) return p;

  const float Lf = p.Lf;
  const float z = p.z;
  const float hc = sv.canopyHeight;
  const float nType = sv.canopyType - 1.0f;  // canopy type index counted from 0
  p.hc = hc;
  p.d = hc * ((nType / 20.0f + 0.05f) + 0.5f * std::pow(Lf, 0.2f));
  if (Lf < 1.0f) {
    p.z0c = 0.1f * hc;
  } else {
    // Fourth root of the effective leaf area as two square roots.
    p.z0c = hc * ((0.23f - nType / 67.0f) - std::sqrt(std::sqrt(Lf)) / 10.0f);
  }
  const float d = p.d;
  const float z0c = p.z0c;
  // The reference height is measured from the canopy top: z + hc above ground.
  p.l1 = std::log(((z + hc) - d) / z0c);
  p.l2 = std::log((hc - d) / z0c);
  p.l3 = std::log(((z + hc) - d) / (hc - d));
  p.ext = mp.windExtinction * Lf;
  const float ext = p.ext;
  p.gap = hc - d;
  // The exponential profile inside the canopy, of the wind and of the eddy
  // diffusivity, evaluated at the heights the resistances need.
  p.decayToZ = std::exp(-((1.0f - z / hc) * ext));
  p.decayToSource = std::exp(-ext * (1.0f - (d + z0c) / hc));
  p.upperGrowth = std::exp(ext - ext * (d + z0c) / hc) - 1.0f;
  p.lowerScale = std::exp(ext) * hc;
  p.lowerSpan = std::exp(-(z * ext) / hc) - std::exp(-(ext * (d + z0c)) / hc);
  p.leafScale = 0.02f / ext;
  p.leafDepth = 1.0f - std::exp(-0.5f * ext);
  return p;
}

NeutralExchange neutralExchange(float V, const WindProfile& p) {
  NeutralExchange n{};
  n.V = V;
  if (!p.canopy) {
    // Bare ground: one logarithmic profile from the snow to the reference height.
    n.Vz = V;
    n.VzVz = V * V;
    n.R2 = p.snowLog2 / (karmanSquared * V) / secondsPerHour;
    n.Rsum = n.R2;
    return n;
  }
  const float hc = p.hc;
  const float ext = p.ext;
  // Wind at the canopy top from the logarithmic profile above it (m/s).
  const float Vh = ((karman * V) / p.l1) / karman * p.l2;
  // Wind inside the canopy at height z, exponential decay below the top (m/s).
  n.Vz = p.decayToZ * Vh;
  n.VzVz = n.Vz * n.Vz;

  // Eddy diffusivity at the canopy top (m2/s).
  const float Kh = p.gap * (karmanSquared * V) / p.l1;
  // From the canopy source height d + z0c to the reference height.
  n.R1 = ((p.l1 / (karmanSquared * V)) * p.l3 + hc / (Kh * ext) * p.upperGrowth) / secondsPerHour;
  // From the snow surface to the canopy source height.
  n.R2 =
      p.lowerScale / (Kh * ext) * p.lowerSpan / secondsPerHour + p.snowLog2 / (karmanSquared * n.Vz) / secondsPerHour;
  n.Rsum = n.R1 + n.R2;

  // Leaf boundary layer of the whole canopy, from the wind at the source height.
  const float us = Vh * p.decayToSource;
  const float gl = p.leafScale * std::sqrt(us / 0.04f) * p.leafDepth;
  n.Rc = 1.0f / (p.Lf * gl) / secondsPerHour;
  n.gLeaf = 1.0f / n.Rc;
  n.gRef = 1.0f / n.R1;
  n.Rkinsc = 1.0f / n.Rsum;
  return n;
}

TurbulentExchange turbulentExchange(const WindProfile& profile, float SWEc, float Ta, float ea, float V, float P,
                                    float airPressure, float fsc) {
  TurbulentExchange x{};
  x.profile = profile;
  x.calm = V <= 0.0f;
  x.Ta = Ta;
  x.ea = ea;
  x.airPressure = airPressure;
  x.fsc = fsc;
  x.canopyVapour = SWEc != 0.0f || P != 0.0f;
  x.neutral.V = V;
  x.neutral.Vz = V;
  if (x.calm) return x;
  x.neutral = neutralExchange(V, profile);
  if (profile.canopy) {
    x.TagRef = Ta * x.neutral.gRef;
    x.eagRef = ea * x.neutral.gRef;
    x.gLeafRef = x.neutral.gLeaf + x.neutral.gRef;
  } else {
    const float RdT = Rd * (Ta + Tk);
    x.rhoCpAir = airPressure / RdT * cp;
    x.latFacAir = latentFactor / RdT;
  }
  return x;
}

void conductancesAt(const TurbulentExchange& x, float Ts, Conductances& c) {
  const NeutralExchange& n = x.neutral;
  if (x.calm) {
    // Calm: no turbulent exchange at all.
    c.Vz = n.V;
    c.R2 = 0.0f;
    c.R1 = 0.0f;
    c.Rsum = 0.0f;
    c.Rc = 0.0f;
    c.Rkinc = 0.0f;
    c.gRef = 0.0f;
    c.Rkinsc = 0.0f;
    c.gLeaf = 0.0f;
    return;
  }
  const WindProfile& p = x.profile;
  // Stability between the air and the surface, with the wind the surface sees.
  const float Ri = richardson(x.Ta, Ts, n.VzVz, p.z, p.maxRi);
  if (!p.canopy) {
    c.Vz = n.V;
    c.Rsum = n.Rsum;
    c.Rkinsc = 1.0f / stabilityCorrected(n.R2, Ri);
    return;
  }
  c.d = p.d;
  c.z0c = p.z0c;
  c.Vz = n.Vz;
  c.R1 = n.R1;
  c.R2 = n.R2;
  c.Rsum = n.Rsum;
  c.Rc = n.Rc;
  c.gLeaf = n.gLeaf;
  // Stability corrects only the exchange between snow and canopy air.
  c.gRef = n.gRef;
  c.Rkinc = 1.0f / stabilityCorrected(n.R2, Ri);
  c.Rkinsc = n.Rkinsc;
}

void turbulentFluxesAt(const TurbulentExchange& x, float Tc, float Ts, float esTs, float esTc, TurbulentFluxes& out) {
  // Members the branch taken does not write keep the caller's values.
  Conductances c{};
  c.d = out.d;
  c.z0c = out.z0c;
  c.Vz = out.Vz;
  c.Rkinc = out.Rkinc;
  c.Rkinsc = out.Rkinsc;
  conductancesAt(x, Ts, c);
  turbulentFluxesWith(x, c, Tc, Ts, esTs, esTc, out);
}

void turbulentFluxesWith(const TurbulentExchange& x, const Conductances& c, float Tc, float Ts, float esTs, float esTc,
                         TurbulentFluxes& out) {
  const float Ta = x.Ta;
  const float ea = x.ea;
  out.ea = ea;
  out.d = c.d;
  out.z0c = c.z0c;
  out.Vz = c.Vz;
  out.Rkinc = c.Rkinc;
  out.Rkinsc = c.Rkinsc;

  if (x.calm) {
    // Calm: no exchange; the canopy air is the air.
    out.QHc = 0.0f;
    out.QEc = 0.0f;
    out.Ec = 0.0f;
    out.Qh = 0.0f;
    out.Qe = 0.0f;
    out.E = 0.0f;
    out.Tac = Ta;
    return;
  }

  // Without effective leaf area (no leaves, or no cover) the snow exchanges
  // directly with the air at the reference height.
  if (!x.profile.canopy) {
    out.Qh = x.rhoCpAir * c.Rkinsc * (Ta - Ts);
    out.Qe = x.latFacAir * c.Rkinsc * (ea - esTs);
    out.E = out.Qe / latentToLoss;
    out.QHc = 0.0f;
    out.QEc = 0.0f;
    out.Ec = 0.0f;
    out.QhSum = out.Qh;
    out.QeSum = out.Qe;
    out.ESum = out.E;
    return;
  }

  // The canopy air is the node where the leaves, the air above and the snow
  // surface meet; its temperature and vapour pressure are the
  // conductance-weighted means of the three.
  const float gLeaf = c.gLeaf;
  const float total = x.gLeafRef + c.Rkinc;  // gLeaf + gRef + Rkinc (m/hr)
  const float Tac = (Tc * gLeaf + x.TagRef + Ts * c.Rkinc) / total;
  const float eac = (x.eagRef + c.Rkinc * esTs + esTc * gLeaf) / total;
  const float rhoCp = x.airPressure / (Rd * (Tac + Tk)) * cp;  // (kJ/m3/K)
  const float latFac = latentFactor / (Rd * (Tac + Tk));       // (kJ/m3/Pa)

  out.Tac = Tac;
  out.QHc = gLeaf * rhoCp * (Tac - Tc);
  if (x.canopyVapour) {
    // Only a canopy that holds snow, or is being wetted, exchanges vapour, in
    // proportion to its snow-covered fraction.
    out.QEc = gLeaf * latFac * (eac - esTc) * x.fsc;
    out.Ec = out.QEc / latentToLoss;
  } else {
    out.QEc = 0.0f;
    out.Ec = 0.0f;
  }
  out.Qh = rhoCp * c.Rkinc * (Tac - Ts);
  out.Qe = c.Rkinc * latFac * (eac - esTs);
  out.E = out.Qe / latentToLoss;
  out.QhSum = out.Qh + out.QHc;
  out.QeSum = out.Qe + out.QEc;
  out.ESum = out.E + out.Ec;
}

void aerodynamicConductances(float V, float Ta, float Ts, const ModelParams& mp, const SiteVars& sv, Conductances& c) {
  // The vapour pressure plays no part in the conductances.
  conductancesAt(turbulentExchange(windProfile(mp, sv), 0.0f, Ta, 0.0f, V, 0.0f, sv.airPressure, 0.0f), Ts, c);
}

void turbulentFluxes(float SWEc, float Tc, float Ta, float Ts, float RH, float V, float P, const ModelParams& mp,
                     const SiteVars& sv, float fsc, float esTs, float esTc, TurbulentFluxes& out) {
  // The air's vapour pressure, always over water (Pa).
  const float ea = svpWater(Ta) * RH;
  turbulentFluxesAt(turbulentExchange(windProfile(mp, sv), SWEc, Ta, ea, V, P, sv.airPressure, fsc), Tc, Ts, esTs, esTc,
                    out);
}

}  // namespace pointsnow
