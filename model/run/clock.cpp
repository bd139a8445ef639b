// Placeholder definitions until the real routines land.
#include "model/run/clock.hpp"

namespace pointsnow {

int februaryLength(int) { return 28; }
void advanceClock(int&, int&, int&, float&, float) {}

}  // namespace pointsnow
