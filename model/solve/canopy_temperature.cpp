// Placeholder definitions until the real routines land.
#include "model/solve/canopy_temperature.hpp"

namespace pointsnow {

float solveCanopyTemp(float&, float, const EvalContext&, float, float& canopyMeltEnergy) { canopyMeltEnergy = 0.0f; return 0.0f; }

}  // namespace pointsnow
