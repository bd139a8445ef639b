// Placeholder definitions until the real routines land.
#include "model/solve/surface_temperature.hpp"

namespace pointsnow {

SurfaceSolution solveSurfaceTemp(const EvalContext&, float, float) { return {}; }

}  // namespace pointsnow
