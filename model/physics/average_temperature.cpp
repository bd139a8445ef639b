// Placeholder definitions until the real routines land.
#include "model/physics/average_temperature.hpp"

namespace pointsnow {

float computeTave(float, float, float, float, float, float, float, float, float) { return 0.0f; }

}  // namespace pointsnow
