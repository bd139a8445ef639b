// Placeholder definitions until the real routines land.
#include "model/physics/interception.hpp"

namespace pointsnow {

InterceptionRates interception(float, float, float, float, float, float, const ModelParams&, const SiteVars&) { return {}; }

}  // namespace pointsnow
