// Average temperature of the snow and the soil layer beneath it, from their
// common energy content.
#pragma once

namespace pointsnow {

// Ub: energy content relative to ice at 0 C (kJ/m2); SWE: snow water
// equivalent (m); rhow (kg/m3), Ci (kJ/kg/K), T0 (C), rhog soil density
// (kg/m3), De soil layer depth (m), Cg soil specific heat (kJ/kg/K), Hf
// latent heat of fusion (kJ/kg). Returns the average temperature (C).
float computeTave(float Ub, float SWE, float rhow, float Ci, float T0, float rhog, float De, float Cg, float Hf);

}  // namespace pointsnow
