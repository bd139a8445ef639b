#include "model/run/radiation_forcing.hpp"

#include <algorithm>
#include <cmath>

#include "model/common/console.hpp"
#include "model/common/constants.hpp"
#include "model/physics/vapour_pressure.hpp"

namespace pointsnow {

namespace {

constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;
constexpr float degreesToRadians = 0.017453292f;  // pi / 180 (rad/degree)
constexpr float yearAnglePerDay = 0.017214207f;   // 2 pi / 365 (rad/day)
constexpr float axialTilt = 0.41015238f;          // tilt of the earth's axis, 23.5 degrees (rad)
constexpr int declinationDayOffset = 82;          // day number at which the declination crosses 0 (day)
constexpr float hoursPerHalfDay = 12.0f;          // hours from midnight to noon, and of pi in hour angle (hr)

// Cap of the measured shortwave as a fraction of the top-of-atmosphere value.
constexpr float maxMeasuredTransmission = 0.9f;

// Transmission factor from the diurnal range: coefficient and its decline with the month's mean range.
constexpr float transmissionCoefficient = 0.036f;
constexpr float monthlyRangeDecline = -0.154f;  // (1/C)

// Clear-sky emissivity from the vapour pressure: scale and temperature of the exponent.
constexpr float clearSkyScale = 1.08f;
constexpr float clearSkyExponentTemperature = 2016.0f;  // (K)
constexpr float percentPerFraction = 100.0f;            // turns Pa times a relative humidity fraction into hPa

// Days before the first of each month in a year without a leap day.
constexpr std::array<int, 12> daysBeforeMonth{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

int dayOfYear(int year, int month, int day) {
  int n = daysBeforeMonth.at(static_cast<std::size_t>(month - 1)) + day;
  if (year % 4 == 0 && month >= 3) n = n + 1;
  return n;
}

SlopeGeometry slopeGeometry(float slope, float aspect, float latitude) {
  const float s = slope * degreesToRadians;
  const float a = aspect * degreesToRadians;
  const float phi = latitude * degreesToRadians;
  SlopeGeometry g{};
  g.cosS = std::cos(s);
  g.tanPhi = std::tan(phi);
  // Latitude at which a horizontal surface is parallel to the slope (rad).
  g.phiS = std::asin((std::cos(a) * std::sin(s)) * std::cos(phi) + std::cos(s) * std::sin(phi));
  g.tanPhiS = std::tan(g.phiS);
  // Longitude difference between the slope's equivalent horizontal surface and the site (rad).
  g.dLon =
      std::atan2(std::sin(a) * std::sin(s), std::cos(phi) * std::cos(s) - (std::cos(a) * std::sin(s)) * std::sin(phi));
  return g;
}

SunOfDay sunOfDay(const SlopeGeometry& g, int dayNumber) {
  SunOfDay sun{};
  sun.dayNumber = dayNumber;
  // Declination of the sun (rad).
  const float D = axialTilt * std::sin(static_cast<float>(dayNumber - declinationDayOffset) * yearAnglePerDay);

  // Half day length on the horizontal (rad of hour angle): polar day and night cut off.
  const float x = g.tanPhi * std::tan(D);
  if (x > 1.0f) {
    sun.H = pi;
  } else if (x < -1.0f) {
    sun.H = 0.0f;
  } else {
    sun.H = std::acos(-x);
  }

  // Sunlit period of the slope (rad of hour angle).
  const float xS = g.tanPhiS * std::tan(D);
  if (xS > 1.0f) {
    sun.start = -pi;
    sun.end = pi;
  } else if (xS < -1.0f) {
    sun.start = 0.0f;
    sun.end = 0.0f;
  } else {
    const float HS = std::acos(-xS);
    sun.start = -(g.dLon + HS);
    sun.end = HS - g.dLon;
  }
  sun.cosTerm = std::cos(D) * std::cos(g.phiS);
  sun.sinTerm = std::sin(D) * std::sin(g.phiS);
  return sun;
}

void radiationIndexAt(const SlopeGeometry& g, const SunOfDay& sun, float hour, float dt, float& HRI, float& cosZen) {
  // The step as hour angles (rad), 0 at solar noon.
  const float T1 = (hour - hoursPerHalfDay) * pi / hoursPerHalfDay;
  const float DT = dt * pi / hoursPerHalfDay;
  const float T2 = T1 + DT;
  const float H = sun.H;
  const float dLon = g.dLon;

  // Integral of the cosine of the sun's angle to the slope normal over the
  // part of the step when the sun is above both the horizon and the slope.
  const float lo = std::max(T1, std::max(sun.start, -H));
  const float hi = std::min(T2, std::min(H, sun.end));
  if (lo >= hi) {
    HRI = 0.0f;
  } else {
    HRI = (sun.cosTerm * (std::sin(hi + dLon) - std::sin(lo + dLon)) + sun.sinTerm * (hi - lo)) / (DT * g.cosS);
  }
  // A sunlit period that begins before the start of the day also counts where
  // it wraps round into the day's end.
  if (sun.start < -pi) {
    const float lo2 = std::max(T1, std::max(sun.start + twoPi, -H));
    const float hi2 = std::min(T2, H);
    if (hi2 > lo2) {
      HRI = HRI +
            (sun.sinTerm * (hi2 - lo2) + sun.cosTerm * (std::sin(hi2 + dLon) - std::sin(lo2 + dLon))) / (DT * g.cosS);
    }
  }
  cosZen = g.cosS * HRI;
}

void radiationIndex(int year, int month, int day, float hour, float dt, float slope, float aspect, float latitude,
                    float& HRI, float& cosZen) {
  const SlopeGeometry geometry = slopeGeometry(slope, aspect, latitude);
  radiationIndexAt(geometry, sunOfDay(geometry, dayOfYear(year, month, day)), hour, dt, HRI, cosZen);
}

SunGeometry::SunGeometry(const SiteGeometry& site)
    : slope_(slopeGeometry(site.slope, site.aspect, site.latitude)),
      flat_(slopeGeometry(0.0f, site.aspect, site.latitude)),
      slopeDay_(sunOfDay(slope_, 1)),
      flatDay_(sunOfDay(flat_, 1)) {}

void SunGeometry::radiationIndex(const ClockTime& start, float dt, bool flat, float& HRI, float& cosZen) {
  const int dayNumber = dayOfYear(start.year, start.month, start.day);
  const SlopeGeometry& geometry = flat ? flat_ : slope_;
  SunOfDay& sun = flat ? flatDay_ : slopeDay_;
  if (sun.dayNumber != dayNumber) sun = sunOfDay(geometry, dayNumber);
  radiationIndexAt(geometry, sun, start.hour, dt, HRI, cosZen);
}

float transmissionFactor(float diurnalRange, int month, const std::array<float, 12>& MonthlyRange, float tfA,
                         float tfC) {
  const float monthlyRange = MonthlyRange.at(static_cast<std::size_t>(month - 1));
  return (1.0f - std::exp(-(std::exp(monthlyRangeDecline * monthlyRange) * transmissionCoefficient *
                            std::pow(diurnalRange, tfC)))) *
         tfA;
}

void cloudFromTransmission(const ModelParams& mp, float ATF, float& Cf) {
  const float lo = mp.cloudyTransmission;  // at or below: overcast
  const float w = mp.transmissionBand;     // above lo + w: clear
  if (ATF >= lo + w) {
    Cf = 0.0f;
  } else if (ATF <= lo) {
    Cf = 1.0f;
  } else {
    Cf = 1.0f - (ATF - lo) / w;
  }
}

// The caller passes the kelvin temperature of 0 C and the Stefan-Boltzmann constant.
void incomingLongwave(float Ta, float RH, float kelvinAtZero, float stefanBoltzmann, float& Ema, float& Eacl, float Cf,
                      float& Qli) {
  const float TaK = Ta + kelvinAtZero;                         // air temperature (K)
  const float eaHpa = svpWater(Ta) * RH / percentPerFraction;  // vapour pressure of the air (hPa)
  Eacl = (1.0f - std::exp(-std::pow(eaHpa, TaK / clearSkyExponentTemperature))) * clearSkyScale;
  // Clouds radiate as black bodies at the air temperature.
  Ema = Cf + (1.0f - Cf) * Eacl;
  Qli = (Ema * stefanBoltzmann) * ((TaK * TaK) * (TaK * TaK));
}

void deriveStepRadiation(const RadiationSetting& setting, const ForcingRecord& record, const ClockTime& start, float dt,
                         const ModelParams& mp, StepForcing& forcing, RunFlags& flags, StepRadiation& radiation,
                         ConsoleSink* console) {
  SunGeometry sun(setting.geometry);
  deriveStepRadiation(setting, sun, record, start, dt, mp, forcing, flags, radiation, console);
}

void deriveStepRadiation(const RadiationSetting& setting, SunGeometry& sun, const ForcingRecord& record,
                         const ClockTime& start, float dt, const ModelParams& mp, StepForcing& forcing, RunFlags& flags,
                         StepRadiation& radiation, ConsoleSink* console) {
  sun.radiationIndex(start, dt, false, radiation.HRI, forcing.cosZen);

  if (setting.option >= 3) {
    // Measured net radiation replaces the radiation balance.
    flags.netRadiationGiven = 1;
    forcing.QnetOb = record.QnetOb;
    radiation.ATF = 0.0f;
    radiation.Cf = 0.0f;
    radiation.Eacl = 0.0f;
    radiation.Ema = 0.0f;
    return;
  }

  flags.netRadiationGiven = 0;
  const TransmissionCoefficients& tf = setting.transmission;
  radiation.ATF = transmissionFactor(record.diurnalRange, start.month, tf.MonthlyRange, tf.tfA, tf.tfC);
  const float ATF = radiation.ATF;
  float Qsi = 0.0f;  // incoming shortwave on the slope (kJ/m2/hr)
  if (setting.option == 0) {
    Qsi = (ATF * solarConstant) * radiation.HRI;
    cloudFromTransmission(mp, ATF, radiation.Cf);
  } else {
    // The measured shortwave is on the horizontal: its fraction of the
    // top-of-atmosphere value, capped, carries over to the slope.
    float hriFlat = 0.0f;
    float cosZenFlat = 0.0f;  // not used
    sun.radiationIndex(start, dt, true, hriFlat, cosZenFlat);
    if (hriFlat > 0.0f) {
      Qsi = (radiation.HRI * solarConstant) *
            std::min(record.QsiObs / (hriFlat * solarConstant), maxMeasuredTransmission);
    } else {
      // Night on the horizontal: no sun to scale by.
      Qsi = record.QsiObs;
      if (record.QsiObs != 0.0f) {
        ConsoleLine(console) << "Warning ! you have nonzero nightime";
        ConsoleLine(console) << "incident radiation of" << record.QsiObs;
        ConsoleLine(console) << "at date" << start.year << start.month << start.day << start.hour;
      }
    }
    radiation.Cf = 1.0f - ATF / tf.tfA;
  }

  float Qli = 0.0f;  // incoming longwave (kJ/m2/hr)
  if (setting.option < 2) {
    incomingLongwave(record.Ta, record.RH, Tk, sigma, radiation.Ema, radiation.Eacl, radiation.Cf, Qli);
  } else {
    Qli = record.QliObs;
    radiation.Eacl = 0.0f;
    radiation.Ema = 0.0f;
  }
  forcing.Qsi = Qsi;
  forcing.Qli = Qli;
}

}  // namespace pointsnow
