// Heat advected into the system by precipitation.
#pragma once

namespace pointsnow {

// Prain, Psnow in m/hr; Ta, T0 in C; rhow kg/m3; Hf, Cw, Ci in kJ/kg(/K).
// Returns the advected heat Qp (kJ/m2/hr).
float precipitationHeat(float Prain, float Ta, float T0, float Psnow, float rhow, float Hf, float Cw, float Ci);

}  // namespace pointsnow
