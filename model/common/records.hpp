// The records a run owns and hands down by reference. The records a caller of
// the model sees (parameters, site values, forcing, state, totals, the output
// record) are the public ones; these are the ones the layers of the model
// exchange within a step.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "pointsnow/records.hpp"

namespace pointsnow {

class ConsoleSink;

// Forcing of one step, as the step routine receives it.
struct StepForcing {
  float Ta;      // air temperature (C)
  float P;       // precipitation rate (m/hr)
  float V;       // wind speed (m/s)
  float RH;      // relative humidity (fraction)
  float Qsi;     // incoming shortwave (kJ/m2/hr)
  float Qli;     // incoming longwave (kJ/m2/hr)
  float QnetOb;  // observed net radiation (kJ/m2/hr)
  float cosZen;  // mean cosine of the sun's angle to the slope over the step, column Cos(Zen) (-)
};

// Date and hour of the end of the step, as reals, for console messages.
struct StepTime {
  float year;
  float month;
  float day;
  float hour;
};

// Where the console notices of a step go, and the time they name.
struct StepNotices {
  StepTime time{};
  ConsoleSink* console = nullptr;  // nullptr: standard output
};

// Options set by the driver before every step.
struct RunFlags {
  int netRadiationGiven = 0;  // 1: observed net radiation replaces the computed radiation
  int writeOutput = 1;        // 1: the step routine writes its part of the output record
  int outputChannel = 9;      // output unit of the step routine's record (always the output file)
  int albedoFromAge = 1;      // 1: albedo follows the snow surface age
  int conductionMethod = 4;   // surface heat conduction method 1..4 (other values: 4)
};

// Main results of a step, returned to the driver.
struct StepResults {
  float Prain;    // 1  rain rate (m/hr)
  float Psnow;    // 2  snowfall rate after the drift factor (m/hr)
  float Albedo;   // 3  snow albedo (-)
  float Qh;       // 4  sensible heat to the snow (kJ/m2/hr)
  float Qe;       // 5  latent heat to the snow (kJ/m2/hr)
  float E;        // 6  sublimation from the snow (m/hr)
  float Melt;     // 7  melt outflow (m/hr)
  float Qm;       // 8  energy carried off by melt (kJ/m2/hr)
  float Q;        // 9  rate of change of Ub (kJ/m2/hr)
  float dMdt;     // 10 rate of change of SWE (m/hr)
  float Tave;     // 11 average temperature of snow and soil layer (C)
  float Ts;       // 12 snow surface temperature (C)
  float NetRads;  // 13 net radiation at the snow (kJ/m2/hr)
  float Smelt;    // 14 surface melt rate (m/hr)
};

// Surface and average snow temperatures of the last 24 hours (C), oldest
// first, newest last; -9999 marks an empty entry. Both have stepsPerDay entries.
struct TemperatureHistory {
  std::vector<float> Ts;
  std::vector<float> Tave;
  int stepsPerDay() const { return static_cast<int>(Ts.size()); }
};

// Temperatures of the recent past in kelvin, set by the step routine from the
// histories before each integration and read by the surface energy closure
// during it.
struct RecentTemps {
  float TsPrev = 273.15f;    // previous step's surface temperature (K)
  float TavePrev = 273.15f;  // previous step's average temperature (K)
  float Ts24 = 273.15f;      // mean surface temperature of the last 24 hours (K)
  float Tave24 = 273.15f;    // mean average temperature of the last 24 hours (K)
};

// Number of values the step routine writes per step (columns 17 to 66).
constexpr int stepOutputCount = 50;
using StepOutputItems = std::array<float, stepOutputCount>;

}  // namespace pointsnow
