// Average temperature of the snow and the soil layer beneath it. Both share one
// energy content Ub, counted from ice at the melting point: below zero the
// layer is frozen and cold, up to the latent heat of all the snow it sits at
// the melting point, beyond that the snow is gone and the rest warms the layer.
#include "model/physics/average_temperature.hpp"

namespace pointsnow {

float computeTave(float Ub, float SWE, float rhow, float Ci, float T0, float rhog, float De, float Cg, float Hf) {
  // Heat capacity of the snow water and of the soil layer (kJ/m2/K).
  const float E = Ci * (SWE * rhow) + (rhog * De) * Cg;
  if (Ub <= 0.0f) return Ub / E;
  // The energy does not melt all the snow: snow and soil at the melting point.
  if (SWE > Ub / (rhow * Hf)) return T0;
  // All snow melted; what is left over warms the layer.
  return (Ub - (SWE * rhow) * Hf) / E;
}

}  // namespace pointsnow
