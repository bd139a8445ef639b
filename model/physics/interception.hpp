// Interception of precipitation by the canopy and unloading of canopy snow.
#pragma once

#include "model/common/records.hpp"

namespace pointsnow {

struct InterceptionRates {
  float ieff;       // interception efficiency (-)
  float Ur;         // unloading rate (m/hr)
  float intercept;  // interception rate, column int (m/hr)
};

// Ta (C) is accepted and not used; lai is SiteVars(7) (only zero or not
// matters); P precipitation (m/hr); SWEc canopy snow (m); dt (hr); Inmax
// maximum canopy load (m). All three results are always written.
InterceptionRates interception(float Ta, float lai, float P, float SWEc, float dt, float Inmax, const ModelParams& mp,
                               const SiteVars& sv);

}  // namespace pointsnow
