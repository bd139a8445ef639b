// Placeholder definitions until the real routines land.
#include "model/physics/rates.hpp"

namespace pointsnow {

void computeRates(float, float, float, const RateInputs&, float&, RateSet&) {}
float meltOutflow(float, float, float, float, const ModelParams&) { return 0.0f; }
float refreezeDepth(const EvalContext&, float) { return 0.0f; }

}  // namespace pointsnow
