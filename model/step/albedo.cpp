// Placeholder definitions until the real routines land.
#include "model/step/albedo.hpp"

namespace pointsnow {

float snowAlbedo(float, float, float, float, float, float, float) { return 0.0f; }
void updateSnowAge(float&, float, float, float, float) {}

}  // namespace pointsnow
