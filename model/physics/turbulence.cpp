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
constexpr float secondsPerHour = 3600.0f;  // converts resistances from s/m to hr/m
constexpr float stabilitySlope = 5.0f;     // slope of the stability function in Ri (-)
constexpr float unstableExponent = 0.75f;  // exponent of the unstable stability function (-)
// Ratio of the molecular weights of water vapour and dry air times the latent
// heat of sublimation (kJ/kg).
constexpr float latentFactor = 1762.7479f;
// Minus water density times latent heat of sublimation (kJ/m3): turns a latent
// heat flux toward the snow into a loss rate of water equivalent.
constexpr float latentToLoss = -2834000.0f;

// Wind-profile geometry of the canopy. It depends only on the site and the
// parameters, so it is the same at every call of a run.
struct CanopyGeometry {
  float Lf;   // effective leaf area, cover fraction times leaf area index (-)
  float hc;   // canopy height (m)
  float d;    // displacement height (m)
  float z0c;  // roughness length of the canopy (m)
  float l1;   // ln of the reference height above the displacement over z0c (-)
  float l2;   // ln of the canopy top above the displacement over z0c (-)
  float l3;   // ln of the reference height over the canopy top, both above d (-)
  float ext;  // extinction coefficient of the wind inside the canopy (-)
};

CanopyGeometry canopyGeometry(float Lf, const ModelParams& mp, const SiteVars& sv) {
  CanopyGeometry g{};
  g.Lf = Lf;
  g.hc = sv.canopyHeight;
  const float z = mp.referenceHeight;
  const float nType = sv.canopyType - 1.0f;  // canopy type index counted from 0
  g.d = g.hc * ((nType / 20.0f + 0.05f) + 0.5f * std::pow(Lf, 0.2f));
  if (Lf < 1.0f) {
    g.z0c = 0.1f * g.hc;
  } else {
    // Fourth root of the effective leaf area as two square roots.
    g.z0c = g.hc * ((0.23f - nType / 67.0f) - std::sqrt(std::sqrt(Lf)) / 10.0f);
  }
  // The reference height is measured from the canopy top: z + hc above ground.
  g.l1 = std::log(((z + g.hc) - g.d) / g.z0c);
  g.l2 = std::log((g.hc - g.d) / g.z0c);
  g.l3 = std::log(((z + g.hc) - g.d) / (g.hc - g.d));
  g.ext = mp.windExtinction * Lf;
  return g;
}

// ln(z / z0s)^2, the squared log of the snow surface's wind profile (-).
float snowLogSquared(const ModelParams& mp) {
  const float l = std::log(mp.referenceHeight / mp.snowRoughness);
  return l * l;
}

// Bulk Richardson number between air at Ta and surface at Ts (C) for wind W
// (m/s) over height z (m), capped at ModelParams(31).
float richardson(float Ta, float Ts, float W, float z, const ModelParams& mp) {
  const float Ri = ((Ta - Ts) * gravity * z) / (W * W * ((Ta + Ts) * 0.5f + Tk));
  return std::min(mp.maxRichardson, Ri);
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

void aerodynamicConductances(float V, float Ta, float Ts, const ModelParams& mp, const SiteVars& sv, Conductances& c) {
  if (V <= 0.0f) {
    // Calm: no turbulent exchange at all.
    c.Vz = V;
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
  const float z = mp.referenceHeight;  // reference height (m)
  const float Lf = sv.canopyCover * sv.leafAreaIndex;
  if (Lf == 0.0f) {
    // Bare ground: one logarithmic profile from the snow to the reference height.
    c.Vz = V;
    float r = snowLogSquared(mp) / (karmanSquared * V) / secondsPerHour;
    c.Rsum = r;
    r = stabilityCorrected(r, richardson(Ta, Ts, V, z, mp));
    c.Rkinsc = 1.0f / r;
    return;
  }

  const CanopyGeometry g = canopyGeometry(Lf, mp, sv);
  const float hc = g.hc;
  const float d = g.d;
  const float z0c = g.z0c;
  const float ext = g.ext;
  c.d = d;
  c.z0c = z0c;
  // Wind at the canopy top from the logarithmic profile above it (m/s).
  const float Vh = ((karman * V) / g.l1) / karman * g.l2;
  // Wind inside the canopy at height z, exponential decay below the top (m/s).
  c.Vz = std::exp(-((1.0f - z / hc) * ext)) * Vh;

  // Eddy diffusivity at the canopy top (m2/s).
  const float Kh = (hc - d) * (karmanSquared * V) / g.l1;
  // From the canopy source height d + z0c to the reference height.
  c.R1 = ((g.l1 / (karmanSquared * V)) * g.l3 + hc / (Kh * ext) * (std::exp(ext - ext * (d + z0c) / hc) - 1.0f)) /
         secondsPerHour;
  // From the snow surface to the canopy source height.
  c.R2 = (std::exp(ext) * hc / (Kh * ext)) * (std::exp(-(z * ext) / hc) - std::exp(-(ext * (d + z0c)) / hc)) /
             secondsPerHour +
         snowLogSquared(mp) / (karmanSquared * c.Vz) / secondsPerHour;
  c.Rsum = c.R1 + c.R2;

  // Leaf boundary layer of the whole canopy, from the wind at the source height.
  const float us = Vh * std::exp(-ext * (1.0f - (d + z0c) / hc));
  const float gl = (0.02f / ext) * std::sqrt(us / 0.04f) * (1.0f - std::exp(-0.5f * ext));
  c.Rc = 1.0f / (Lf * gl) / secondsPerHour;
  c.gLeaf = 1.0f / c.Rc;

  // Stability corrects only the exchange between snow and canopy air, with the
  // wind inside the canopy.
  const float R2c = stabilityCorrected(c.R2, richardson(Ta, Ts, c.Vz, z, mp));
  c.gRef = 1.0f / c.R1;
  c.Rkinc = 1.0f / R2c;
  c.Rkinsc = 1.0f / c.Rsum;
}

void turbulentFluxes(float SWEc, float Tc, float Ta, float Ts, float RH, float V, float P, const ModelParams& mp,
                     const SiteVars& sv, float fsc, float esTs, float esTc, TurbulentFluxes& out) {
  // The air's vapour pressure, always over water (Pa).
  const float ea = svpWater(Ta) * RH;
  out.ea = ea;

  // Members the branch taken does not write keep the caller's values.
  Conductances c{};
  c.d = out.d;
  c.z0c = out.z0c;
  c.Vz = out.Vz;
  c.Rkinc = out.Rkinc;
  c.Rkinsc = out.Rkinsc;
  aerodynamicConductances(V, Ta, Ts, mp, sv, c);
  out.d = c.d;
  out.z0c = c.z0c;
  out.Vz = c.Vz;
  out.Rkinc = c.Rkinc;
  out.Rkinsc = c.Rkinsc;

  if (V <= 0.0f) {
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
  const float Lf = sv.canopyCover * sv.leafAreaIndex;
  if (Lf == 0.0f) {
    const float RdT = Rd * (Ta + Tk);
    const float rhoCp = sv.airPressure / RdT * cp;  // volumetric heat capacity of air (kJ/m3/K)
    const float latFac = latentFactor / RdT;        // latent heat per unit vapour pressure (kJ/m3/Pa)
    out.Qh = rhoCp * c.Rkinsc * (Ta - Ts);
    out.Qe = latFac * c.Rkinsc * (ea - esTs);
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
  const float Tac = (Tc * c.gLeaf + Ta * c.gRef + Ts * c.Rkinc) / (c.gLeaf + c.gRef + c.Rkinc);
  const float eac = (ea * c.gRef + c.Rkinc * esTs + esTc * c.gLeaf) / (c.gLeaf + c.gRef + c.Rkinc);
  const float rhoCp = sv.airPressure / (Rd * (Tac + Tk)) * cp;  // (kJ/m3/K)
  const float latFac = latentFactor / (Rd * (Tac + Tk));        // (kJ/m3/Pa)

  out.Tac = Tac;
  out.QHc = c.gLeaf * rhoCp * (Tac - Tc);
  if (SWEc != 0.0f || P != 0.0f) {
    // Only a canopy that holds snow, or is being wetted, exchanges vapour, in
    // proportion to its snow-covered fraction.
    out.QEc = c.gLeaf * latFac * (eac - esTc) * fsc;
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

}  // namespace pointsnow
