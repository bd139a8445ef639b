/*
 * Gathers canopy optics and wind profile, each derived separately.
 */
#include "model/physics/site_constants.hpp"

namespace pointsnow {

SiteConstants siteConstants(const ModelParams& mp, const SiteVars& sv) {
  // Values must follow the member order of SiteConstants.
  return {canopyOptics(sv, mp), windProfile(mp, sv)};
}

}  // namespace pointsnow
