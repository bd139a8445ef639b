// Placeholder definitions until the real routines land.
#include "model/run/radiation_forcing.hpp"

namespace pointsnow {

int dayOfYear(int, int, int) { return 0; }
void radiationIndex(int, int, int, float, float, float, float, float, float& HRI, float& cosZen) { HRI = 0.0f; cosZen = 0.0f; }
float transmissionFactor(float, int, const std::array<float, 12>&, float, float) { return 0.0f; }
void cloudFromTransmission(const ModelParams&, float, float& Cf) { Cf = 0.0f; }
void incomingLongwave(float, float, float, float, float& Ema, float& Eacl, float, float& Qli) { Ema = Eacl = Qli = 0.0f; }

}  // namespace pointsnow
