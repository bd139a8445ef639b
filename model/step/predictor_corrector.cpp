// Placeholder definitions until the real routines land.
#include "model/step/predictor_corrector.hpp"

namespace pointsnow {

void clampSnowMass(float, float, float, float&, float, float, float, float, float&, float, float, float&, float&, float&, float&, float) {}
int predictCorrect(float&, float&, float&, const RateInputs&, float&, RateSet&, float&, const ModelOptions&) { return 0; }

}  // namespace pointsnow
