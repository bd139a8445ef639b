// Turbulent exchange of heat and water vapour between the snow surface, the
// canopy and the air: wind profile, aerodynamic conductances with a bulk
// Richardson stability correction, sensible and latent heat fluxes.
// Resistances in hr/m, conductances in m/hr, fluxes in kJ/m2/hr toward the
// snow or canopy, water rates in m/hr positive for loss.
#pragma once

#include "model/common/records.hpp"

namespace pointsnow {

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

}  // namespace pointsnow
