// Placeholder definitions until the real routines land.
#include "model/physics/precipitation_heat.hpp"

namespace pointsnow {

float precipitationHeat(float, float, float, float, float, float, float, float) { return 0.0f; }

}  // namespace pointsnow
