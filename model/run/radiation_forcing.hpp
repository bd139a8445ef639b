// Radiation inputs of a step derived from the weather record: sun geometry on
// a sloping site, atmospheric transmission from the diurnal temperature range,
// cloudiness, incoming longwave. Radiation in kJ/m2/hr, angles in degrees.
#pragma once

#include <array>

#include "model/common/records.hpp"

namespace pointsnow {

// Day number of the year; the leap rule is "year divisible by 4".
int dayOfYear(int year, int month, int day);

// Mean over the step [hour, hour + dt) of the cosine of the sun's angle to the
// slope normal divided by the cosine of the slope (HRI), and that mean itself
// (cosZen).
void radiationIndex(int year, int month, int day, float hour, float dt, float slope, float aspect, float latitude,
                    float& HRI, float& cosZen);

// Atmospheric transmission factor ATF-BC from the diurnal range (C).
float transmissionFactor(float diurnalRange, int month, const std::array<float, 12>& MonthlyRange, float tfA,
                         float tfC);

// Cloudiness Cf from the transmission factor by the thresholds ModelParams(28), (29).
void cloudFromTransmission(const ModelParams& mp, float ATF, float& Cf);

// Clear-sky emissivity Eacl, emissivity with clouds Ema and incoming longwave
// Qli for air temperature Ta (C) and relative humidity RH (fraction).
void incomingLongwave(float Ta, float RH, float Tk, float sigma, float& Ema, float& Eacl, float Cf, float& Qli);

}  // namespace pointsnow
