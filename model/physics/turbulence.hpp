// Turbulent exchange of heat and water vapour between the snow surface, the
// canopy and the air: wind profile, aerodynamic conductances with a bulk
// Richardson stability correction, sensible and latent heat fluxes.
// Resistances in hr/m, conductances in m/hr, fluxes in kJ/m2/hr toward the
// snow or canopy, water rates in m/hr positive for loss.
//
// The work is split by what it depends on, so that a solver trying many
// temperatures repeats only the last part: the wind profile of the site
// (parameters and site values), the neutral exchange for a wind speed, and
// the stability correction and fluxes for the temperatures tried.
#pragma once

#include "model/common/records.hpp"

namespace pointsnow {

// Ratio of the molecular weights of water vapour and dry air times the latent
// heat of sublimation (kJ/kg).
inline constexpr float turbulentLatentFactor = 1762.7479f;
// Minus water density times latent heat of sublimation (kJ/m3): turns a latent
// heat flux toward the snow into a loss rate of water equivalent.
inline constexpr float turbulentLatentToLoss = -2834000.0f;
inline constexpr float turbulentStabilitySlope = 5.0f;     // slope of the stability function in Ri (-)
inline constexpr float turbulentUnstableExponent = 0.75f;  // exponent of the unstable stability function (-)

struct Conductances {
  float d;       // displacement height of the canopy (m)
  float z0c;     // roughness length of the canopy (m)
  float Vz;      // wind speed inside the canopy at the reference height (m/s)
  float R2;      // neutral resistance snow surface to canopy source height (hr/m)
  float R1;      // resistance canopy source height to reference height (hr/m)
  float Rsum;    // R1 + R2, or the bare-ground resistance (hr/m)
  float Rc;      // leaf boundary-layer resistance of the whole canopy (hr/m)
  float Rkinc;   // conductance snow surface to canopy air, stability corrected (m/hr)
  float gRef;    // 1 / R1 (m/hr)
  float Rkinsc;  // conductance snow surface to reference height (m/hr)
  float gLeaf;   // 1 / Rc (m/hr)
};

// Writes only the members of the branch taken (calm, no canopy, canopy); the
// others keep what the caller's variable held.
void aerodynamicConductances(float V, float Ta, float Ts, const ModelParams& mp, const SiteVars& sv, Conductances& c);

struct TurbulentFluxes {
  float ea;      // vapour pressure of the air (Pa)
  float d;       // displacement height (m), from the inner conductance call
  float z0c;     // canopy roughness length (m)
  float Vz;      // wind inside the canopy (m/s)
  float Rkinc;   // conductance snow to canopy air (m/hr)
  float Rkinsc;  // conductance snow to reference height (m/hr)
  float Tac;     // canopy air temperature (C)
  float QHc;     // sensible heat to the canopy (kJ/m2/hr)
  float QEc;     // latent heat to the canopy (kJ/m2/hr)
  float Ec;      // canopy sublimation (m/hr)
  float Qh;      // sensible heat to the snow (kJ/m2/hr)
  float Qe;      // latent heat to the snow (kJ/m2/hr)
  float E;       // snow sublimation (m/hr)
  float QhSum;   // Qh + QHc
  float QeSum;   // Qe + QEc
  float ESum;    // E + Ec
};

// Fluxes for canopy temperature Tc, air Ta and surface Ts (C), RH fraction,
// wind V (m/s), precipitation P (m/hr), fsc snow-covered canopy fraction, and
// saturation vapour pressures esTs, esTc (Pa) chosen by the caller. Writes
// only the members of the branch taken; the others keep their values.
void turbulentFluxes(float SWEc, float Tc, float Ta, float Ts, float RH, float V, float P, const ModelParams& mp,
                     const SiteVars& sv, float fsc, float esTs, float esTc, TurbulentFluxes& out);

// Wind profile of the site: logarithmic above the canopy, exponential inside
// it. It depends on the parameters and the site values only.
struct WindProfile {
  bool canopy;          // effective leaf area not 0: the canopy profile applies
  float z;              // reference height (m)
  float snowLog2;       // ln(z / z0s)^2, squared log of the snow surface's profile (-)
  float maxRi;          // upper bound of the Richardson number (-)
  float Lf;             // effective leaf area, cover fraction times leaf area index (-)
  float hc;             // canopy height (m)
  float d;              // displacement height (m)
  float z0c;            // roughness length of the canopy (m)
  float l1;             // ln of the reference height above the displacement over z0c (-)
  float l2;             // ln of the canopy top above the displacement over z0c (-)
  float l3;             // ln of the reference height over the canopy top, both above d (-)
  float ext;            // extinction coefficient of the wind inside the canopy (-)
  float gap;            // hc - d, canopy top above the displacement height (m)
  float decayToZ;       // exp(-((1 - z/hc) ext)): wind at height z over wind at the top (-)
  float decayToSource;  // exp(-ext (1 - (d + z0c)/hc)): wind at the source height over wind at the top (-)
  float upperGrowth;    // exp(ext - ext (d + z0c)/hc) - 1, diffusivity profile source height to top (-)
  float lowerScale;     // exp(ext) hc, diffusivity profile below the source height (m)
  float lowerSpan;      // exp(-(z ext)/hc) - exp(-(ext (d + z0c))/hc) (-)
  float leafScale;      // 0.02 / ext, leaf boundary-layer conductance scale (-)
  float leafDepth;      // 1 - exp(-0.5 ext), integral of the wind decay through the leaves (-)
};

WindProfile windProfile(const ModelParams& mp, const SiteVars& sv);

// The resistances and conductances for wind V (m/s) before the stability
// correction, which is all of them but the one the temperatures change.
struct NeutralExchange {
  float V;       // wind speed at the reference height (m/s)
  float Vz;      // wind inside the canopy at the reference height (m/s); V without canopy
  float VzVz;    // Vz * Vz, the wind term of the Richardson number (m2/s2)
  float R1;      // resistance canopy source height to reference height (hr/m)
  float R2;      // neutral resistance snow to canopy source height, or of bare ground (hr/m)
  float Rsum;    // R1 + R2, or the bare-ground resistance (hr/m)
  float Rc;      // leaf boundary-layer resistance of the whole canopy (hr/m)
  float gRef;    // 1 / R1 (m/hr)
  float gLeaf;   // 1 / Rc (m/hr)
  float Rkinsc;  // 1 / Rsum with a canopy (never stability corrected) (m/hr)
};

// Not meaningful for calm air (V <= 0), where no exchange is computed.
NeutralExchange neutralExchange(float V, const WindProfile& profile);

// Everything the turbulent fluxes hold fixed while the surface and canopy
// temperatures are tried: the profile, the neutral exchange, the air and the
// canopy's snow.
struct TurbulentExchange {
  WindProfile profile;
  NeutralExchange neutral;
  bool calm;          // V <= 0: no exchange
  float Ta;           // air temperature (C)
  float ea;           // vapour pressure of the air (Pa)
  float airPressure;  // (Pa)
  float fsc;          // snow-covered fraction of the canopy (-)
  bool canopyVapour;  // the canopy holds snow or it precipitates: it exchanges vapour
  float TagRef;       // Ta * gRef, the air's weight in the canopy air temperature (C m/hr)
  float eagRef;       // ea * gRef, the air's weight in the canopy air vapour pressure (Pa m/hr)
  float gLeafRef;     // gLeaf + gRef (m/hr)
  float rhoCpAir;     // volumetric heat capacity of the air at Ta, bare ground (kJ/m3/K)
  float latFacAir;    // latent heat per unit vapour pressure at Ta, bare ground (kJ/m3/Pa)
};

// ea is the air's vapour pressure, svpWater(Ta) * RH, as the caller computed it.
TurbulentExchange turbulentExchange(const WindProfile& profile, float SWEc, float Ta, float ea, float V, float P,
                                    float airPressure, float fsc);

// aerodynamicConductances for surface temperature Ts (C) with the exchange
// held fixed; writes the members of the branch taken.
void conductancesAt(const TurbulentExchange& x, float Ts, Conductances& c);

// turbulentFluxes for canopy Tc and surface Ts (C) and their saturation vapour
// pressures (Pa) with the exchange held fixed; writes the members of the
// branch taken, ea included.
void turbulentFluxesAt(const TurbulentExchange& x, float Tc, float Ts, float esTs, float esTc, TurbulentFluxes& out);

// The same with the conductances for Ts given: c as conductancesAt(x, Ts, c)
// leaves it, starting from the members of `out` that the branch keeps.
void turbulentFluxesWith(const TurbulentExchange& x, const Conductances& c, float Tc, float Ts, float esTs, float esTc,
                         TurbulentFluxes& out);

}  // namespace pointsnow
