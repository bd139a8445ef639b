// Radiation inputs of a step derived from the weather record: sun geometry on
// a sloping site, atmospheric transmission from the diurnal temperature range,
// cloudiness, incoming longwave. Radiation in kJ/m2/hr, angles in degrees.
#pragma once

#include <array>

#include "model/common/records.hpp"
#include "model/run/clock.hpp"

namespace pointsnow {

// Day number of the year; the leap rule is "year divisible by 4".
int dayOfYear(int year, int month, int day);

// Mean over the step [hour, hour + dt) of the cosine of the sun's angle to the
// slope normal divided by the cosine of the slope (HRI), and that mean itself
// (cosZen).
void radiationIndex(int year, int month, int day, float hour, float dt, float slope, float aspect, float latitude,
                    float& HRI, float& cosZen);

// The terms of radiationIndex that depend on the site's slope, aspect and
// latitude (degrees) alone.
struct SlopeGeometry {
  float cosS;     // cosine of the slope (-)
  float tanPhi;   // tangent of the latitude (-)
  float phiS;     // latitude at which a horizontal surface is parallel to the slope (rad)
  float tanPhiS;  // its tangent (-)
  float dLon;     // longitude difference of that surface to the site (rad)
};
SlopeGeometry slopeGeometry(float slope, float aspect, float latitude);

// The terms that depend on the day as well: the sun's declination and the
// sunlit periods of the horizontal and of the slope (rad of hour angle).
struct SunOfDay {
  int dayNumber;  // day of the year they are for
  float cosTerm;  // cos(D) cos(phiS) (-)
  float sinTerm;  // sin(D) sin(phiS) (-)
  float H;        // half day length on the horizontal (rad)
  float start;    // start of the slope's sunlit period (rad)
  float end;      // end of the slope's sunlit period (rad)
};
SunOfDay sunOfDay(const SlopeGeometry& geometry, int dayNumber);

// radiationIndex for the step [hour, hour + dt) with its site and day terms computed beforehand.
void radiationIndexAt(const SlopeGeometry& geometry, const SunOfDay& sun, float hour, float dt, float& HRI,
                      float& cosZen);

// Atmospheric transmission factor ATF-BC from the diurnal range (C).
float transmissionFactor(float diurnalRange, int month, const std::array<float, 12>& MonthlyRange, float tfA,
                         float tfC);

// Cloudiness Cf from the transmission factor by the thresholds ModelParams(28), (29).
void cloudFromTransmission(const ModelParams& mp, float ATF, float& Cf);

// Clear-sky emissivity Eacl, emissivity with clouds Ema and incoming longwave
// Qli for air temperature Ta (C) and relative humidity RH (fraction).
void incomingLongwave(float Ta, float RH, float Tk, float sigma, float& Ema, float& Eacl, float Cf, float& Qli);

// How the run obtains its radiation, from the control file and the site and
// transmission-factor files.
struct RadiationSetting {
  // 0: shortwave and longwave estimated from the diurnal temperature range;
  // 1 (and below 0): measured shortwave, estimated longwave; 2: measured
  // shortwave and longwave; 3 and above: measured net radiation.
  int option = 0;
  SiteGeometry geometry{};  // slope, aspect, latitude (degrees)
  TransmissionCoefficients transmission{};
};

// Radiation quantities of a step for the output record and the step routine.
// Those an option does not compute are 0.
struct StepRadiation {
  float ATF = 0.0f;   // atmospheric transmission factor, column ATF-BC (-)
  float HRI = 0.0f;   // radiation index on the slope (-)
  float Eacl = 0.0f;  // clear-sky emissivity (-)
  float Ema = 0.0f;   // emissivity with clouds (-)
  float Cf = 0.0f;    // cloudiness (-)
};

// The radiation of the step that starts at `start` and lasts dt hours, by the
// option of `setting`: sets forcing.cosZen, forcing.Qsi, forcing.Qli (in the
// net radiation options only forcing.QnetOb) and flags.netRadiationGiven.
// Measured shortwave at night on the horizontal is used as it is, with a
// warning on the console (nullptr: standard output).
void deriveStepRadiation(const RadiationSetting& setting, const ForcingRecord& record, const ClockTime& start, float dt,
                         const ModelParams& mp, StepForcing& forcing, RunFlags& flags, StepRadiation& radiation,
                         ConsoleSink* console = nullptr);

// The sun geometry of a run: the site terms of the slope and of the
// horizontal, computed once, and the day terms of the day last asked for.
class SunGeometry {
 public:
  explicit SunGeometry(const SiteGeometry& site);
  // radiationIndex on the slope (flat = false) or the horizontal (flat = true).
  void radiationIndex(const ClockTime& start, float dt, bool flat, float& HRI, float& cosZen);

 private:
  SlopeGeometry slope_;
  SlopeGeometry flat_;
  SunOfDay slopeDay_;
  SunOfDay flatDay_;
};

// deriveStepRadiation with the run's sun geometry.
void deriveStepRadiation(const RadiationSetting& setting, SunGeometry& sun, const ForcingRecord& record,
                         const ClockTime& start, float dt, const ModelParams& mp, StepForcing& forcing, RunFlags& flags,
                         StepRadiation& radiation, ConsoleSink* console);

}  // namespace pointsnow
