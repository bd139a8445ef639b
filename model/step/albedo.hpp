// Albedo of the ground snow from the age of its surface, the sun's height and
// the snow depth, and the ageing and renewal of the surface.
#pragma once

namespace pointsnow {

// tausn surface age (-); cosZen (-); depth snow depth (m); extinctionDepth
// SiteVars(4) (m); groundAlbedo, visibleNew, nirNew ModelParams(12..14).
float snowAlbedo(float tausn, float cosZen, float depth, float extinctionDepth, float groundAlbedo, float visibleNew,
                 float nirNew);

// Advances tausn over dt (hr) at surface temperature Ts (C) and renews it by
// snowfall Psnow (m/hr) against the renewal depth ModelParams(21) (m).
void updateSnowAge(float& tausn, float dt, float Ts, float Psnow, float renewalDepth);

}  // namespace pointsnow
