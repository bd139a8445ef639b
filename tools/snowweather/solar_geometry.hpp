// Position of the sun for a site's latitude, in local solar time (the sun
// crosses the meridian at 12:00), as the model's own clock assumes.
#pragma once

namespace pointsnow::tools {

// Declination of the sun on a day of the year, radians.
double solarDeclination(int dayOfYear);

// Ratio of the solar flux at the earth's distance on that day to its mean.
double earthSunDistanceFactor(int dayOfYear);

// Cosine of the solar zenith angle at `solarHour` (hours since midnight,
// fractional) for latitude (degrees north) and declination (radians);
// negative when the sun is below the horizon.
double cosZenith(double latitudeDeg, double declination, double solarHour);

}  // namespace pointsnow::tools
