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

// The values the step routine writes per step: columns 17 to 66 of the
// output record, in column order (their names are those of outputColumns).
struct StepOutputItems {
  float Ub;         // 17 energy content of snow and soil layer (kJ/m2)
  float SWE;        // 18 snow water equivalent on the ground (m)
  float tausn;      // 19 snow surface age (-)
  float Prain;      // 20 rain rate (m/hr)
  float Psnow;      // 21 snowfall rate after the drift factor (m/hr)
  float Albedo;     // 22 snow albedo (-)
  float Qh;         // 23 sensible heat to the snow (kJ/m2/hr)
  float Qe;         // 24 latent heat to the snow (kJ/m2/hr)
  float E;          // 25 sublimation from the snow (m/hr)
  float Melt;       // 26 melt outflow (m/hr)
  float Qm;         // 27 energy carried off by melt (kJ/m2/hr)
  float Q;          // 28 rate of change of the energy content (kJ/m2/hr)
  float dMdt;       // 29 rate of change of the snow water equivalent (m/hr)
  float Tave;       // 30 average temperature of snow and soil layer (C)
  float Ts;         // 31 snow surface temperature (C)
  float CumP;       // 32 cumulative precipitation (m)
  float CumE;       // 33 cumulative sublimation from the snow (m)
  float CumMelt;    // 34 cumulative melt outflow (m)
  float NetRads;    // 35 net radiation at the snow (kJ/m2/hr)
  float Smelt;      // 36 surface melt rate (m/hr)
  float refDep;     // 37 refreezing depth (m)
  float totRefDep;  // 38 total refreezing depth (m)
  float Cf;         // 39 cloudiness (-)
  float Taufb;      // 40 atmospheric beam transmission (-)
  float Taufd;      // 41 atmospheric diffuse transmission (-)
  float Qsib;       // 42 beam incoming shortwave (kJ/m2/hr)
  float Qsid;       // 43 diffuse incoming shortwave (kJ/m2/hr)
  float Taub;       // 44 canopy beam transmission (-)
  float Taud;       // 45 canopy diffuse transmission (-)
  float Qsns;       // 46 net shortwave at the snow (kJ/m2/hr)
  float Qsnc;       // 47 net shortwave of the canopy (kJ/m2/hr)
  float Qlns;       // 48 net longwave at the snow (kJ/m2/hr)
  float Qlnc;       // 49 net longwave of the canopy (kJ/m2/hr)
  float Vz;         // 50 wind below the canopy (m/s)
  float Rkinsc;     // 51 conductance from the snow to the reference height
  float Rkinc;      // 52 conductance from the snow to the canopy air
  float Inmax;      // 53 maximum canopy interception (m)
  float intercept;  // 54 interception rate (m/hr)
  float ieff;       // 55 interception efficiency (-)
  float Ur;         // 56 unloading rate (m/hr)
  float SWEc;       // 57 canopy snow water equivalent (m)
  float Tc;         // 58 canopy temperature (C)
  float Tac;        // 59 canopy air temperature (C)
  float QHc;        // 60 sensible heat to the canopy (kJ/m2/hr)
  float QEc;        // 61 latent heat to the canopy (kJ/m2/hr)
  float Ec;         // 62 canopy sublimation (m/hr)
  float Qpc;        // 63 precipitation heat to the canopy (kJ/m2/hr)
  float Qmc;        // 64 energy of canopy melt (kJ/m2/hr)
  float Mc;         // 65 canopy melt (m/hr)
  float FMc;        // 66 rate of change of the canopy snow water equivalent (m/hr)

  static constexpr int count = 50;
  // Item n, 0 <= n < 50, in column order.
  float& operator[](std::size_t n);
  float operator[](std::size_t n) const;
};
constexpr int stepOutputCount = StepOutputItems::count;
// The items are copied into the output record as a block of floats.
static_assert(sizeof(StepOutputItems) == StepOutputItems::count * sizeof(float));

}  // namespace pointsnow
