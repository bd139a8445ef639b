// Interception of precipitation by the canopy and unloading of the snow it
// holds. The canopy intercepts in proportion to its cover, less as it fills,
// never more than its remaining capacity; it unloads in proportion to its load.
#include "model/physics/interception.hpp"

namespace pointsnow {

namespace {
constexpr float midStep = 0.5f;  // unloading acts on the load at the middle of the step
}  // namespace

InterceptionRates interception(float /*Ta*/, float lai, float P, float SWEc, float dt, float Inmax,
                               const ModelParams& mp, const SiteVars& sv) {
  // Cover fraction that intercepts (-); without leaves nothing is caught.
  const float c = (lai != 0.0f) ? sv.canopyCover : 0.0f;

  InterceptionRates rates{};
  if (P == 0.0f) {
    rates.intercept = 0.0f;
    rates.ieff = 0.0f;
  } else if (Inmax > SWEc) {
    rates.ieff = c * (1.0f - SWEc * c / Inmax);
    rates.intercept = P * rates.ieff;
    // The cap is the remaining capacity (m), compared with the rate as it stands.
    if (rates.intercept >= Inmax - SWEc) rates.intercept = Inmax - SWEc;
  } else {
    // Canopy full: everything falls through.
    rates.intercept = 0.0f;
    rates.ieff = 0.0f;
  }
  rates.Ur = mp.unloadingRate * (SWEc + rates.intercept * dt * midStep);
  return rates;
}

}  // namespace pointsnow
