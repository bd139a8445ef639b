// Canopy temperature that closes the canopy energy balance for a given snow
// surface temperature.
#pragma once

#include "model/solve/energy_closure.hpp"

namespace pointsnow {

// Tc (K): starting value on entry, final (unblended) iterate on return.
// Ts (K): the surface temperature held fixed. Qpc: precipitation heat to the
// canopy (kJ/m2/hr). Returns the canopy temperature (C), blended toward 0 C on
// the snow-covered fraction when the canopy holds snow above 0 C, and writes
// canopyMeltEnergy (kJ/m2/hr).
float solveCanopyTemp(float& Tc, float Ts, const EvalContext& ctx, float Qpc, float& canopyMeltEnergy);

}  // namespace pointsnow
