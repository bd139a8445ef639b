// Snow surface temperature (and canopy temperature) that close the energy
// balances for one rate evaluation.
#pragma once

#include "model/solve/energy_closure.hpp"

namespace pointsnow {

struct SurfaceSolution {
  float Ts;                 // snow surface temperature (C); at most 0 C where snow lies
  float Tc;                 // canopy temperature (C); Ta without a canopy
  float surfaceMeltEnergy;  // energy surplus at 0 C of a capped surface (kJ/m2/hr)
  float canopyMeltEnergy;   // energy surplus at 0 C of a snow-holding canopy (kJ/m2/hr); 0 without canopy
};

// Qps, Qpc: precipitation heat delivered to the snow and to the canopy (kJ/m2/hr).
SurfaceSolution solveSurfaceTemp(const EvalContext& ctx, float Qps, float Qpc);

}  // namespace pointsnow
