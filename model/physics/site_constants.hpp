// The terms of the radiation and turbulence routines that depend on the
// parameters and the site values only (not on the ground heat flux, which the
// run may replace every step): a run computes them once, at start-up, and
// hands them to every rate evaluation.
#pragma once

#include "model/common/records.hpp"
#include "model/physics/canopy_radiation.hpp"
#include "model/physics/turbulence.hpp"

namespace pointsnow {

struct SiteConstants {
  CanopyOptics optics;  // transmissivities and reflectances of the canopy
  WindProfile wind;     // wind profile above and inside the canopy
};

SiteConstants siteConstants(const ModelParams& mp, const SiteVars& sv);

}  // namespace pointsnow
