// Placeholder definitions until the real routines land.
#include "model/step/step_snowpack.hpp"

namespace pointsnow {

float partitionPrecip(float, float, float, float) { return 0.0f; }
float meanAboveThreshold(std::span<const float>, float) { return 0.0f; }
void stepSnowpack(float, std::span<const StepForcing>, const SiteVars&, StateVars&, TemperatureHistory&, const ModelParams&, const RunFlags&, RunTotals&, StepResults& results, const StepTime&, float, float, StepOutputItems& output, const ModelOptions&) { results = {}; output = {}; }

}  // namespace pointsnow
