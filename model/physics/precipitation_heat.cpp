// Heat advected by precipitation, relative to ice at the reference temperature
// T0: rain brings its latent heat of fusion plus its sensible heat above T0,
// snow brings its (negative) sensible heat below T0. Rain colder than T0 and
// snow warmer than T0 are counted at T0.
#include "model/physics/precipitation_heat.hpp"

#include <algorithm>

namespace pointsnow {

float precipitationHeat(float Prain, float Ta, float T0, float Psnow, float rhow, float Hf, float Cw, float Ci) {
  const float rainExcess = std::max(Ta, T0) - T0;   // rain temperature above T0 (K)
  const float snowDeficit = std::min(Ta, T0) - T0;  // snow temperature below T0, non-positive (K)
  return ((rainExcess * Cw + Hf) * Prain + Psnow * Ci * snowDeficit) * rhow;
}

}  // namespace pointsnow
