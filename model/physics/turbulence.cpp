// Placeholder definitions until the real routines land.
#include "model/physics/turbulence.hpp"

namespace pointsnow {

void aerodynamicConductances(float, float, float, const ModelParams&, const SiteVars&, Conductances&) {}
void turbulentFluxes(float, float, float, float, float, float, float, const ModelParams&, const SiteVars&, float, float, float, TurbulentFluxes&) {}

}  // namespace pointsnow
