// Placeholder definitions until the real routines land.
#include "model/physics/canopy_radiation.hpp"

namespace pointsnow {

ShortwavePartition partitionShortwave(float, float, const ModelParams&, float) { return {}; }
CanopyTransmission canopyShortwaveTransmission(float, const SiteVars&, const ModelParams&) { return {}; }
NetShortwave netShortwave(float, float, float, float, float, float, float) { return {}; }
NetLongwave netLongwave(float, float, float, float, float, float, float, const SiteVars&, float, const ModelParams&) { return {}; }
float expIntegralE1(float) { return 0.0f; }

}  // namespace pointsnow
