// Placeholder definitions until the real routines land.
#include "model/solve/energy_closure.hpp"

namespace pointsnow {

void prepareClosures(EvalContext&) {}
float evalSurfaceClosure(const EvalContext&, float, float, float) { return 0.0f; }
float evalCanopyClosure(const EvalContext&, float, float, float) { return 0.0f; }
float evalSurfaceFlux(const EvalContext&, float, float& TcUsed) { TcUsed = 0.0f; return 0.0f; }

}  // namespace pointsnow
