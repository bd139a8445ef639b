// Placeholder definitions until the real routines land.
#include "model/physics/vapour_pressure.hpp"

namespace pointsnow {

float svpWater(float) { return 0.0f; }
float svpIce(float) { return 0.0f; }
float svp(float) { return 0.0f; }

}  // namespace pointsnow
