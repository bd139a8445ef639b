/*
 * Turns an hourly weather series into text in three layouts. Each function walks the series once,
 * in order, and leaves the layout of the text to the shared format helpers. No state is kept
 * between calls.
 */
#include "tools/snowweather/weather_output.hpp"

#include "tools/common/met12_format.hpp"
#include "tools/common/net_radiation.hpp"
#include "tools/common/number_text.hpp"

namespace pointsnow::tools {

namespace {

constexpr double wattsPerKilojoulePerHour = 1.0 / 3.6;                 // 1 kJ/m2/hr = 1/3.6 W/m2
constexpr double kilogramsPerSecondPerMetrePerHour = 1000.0 / 3600.0;  // 1 m/hr of water = 1000/3600 kg/m2/s

}  // namespace

std::string formatWeatherAsForcing(const std::vector<HourlyWeather>& series, ForcingHeader header) {
  // The header is a by-value copy, so the caller's stays unchanged; an empty series keeps the
  // start time passed in. Both fields must be set before the header is formatted below.
  if (!series.empty()) header.start = series.front().time;
  header.dt = 1.0;
  std::string out = formatForcingHeader(header);
  out.reserve(out.size() + series.size() * 64);
  for (const auto& w : series) {
    ForcingRecord record;
    record.Ta = w.Ta;
    record.P = w.P;
    record.V = w.V;
    record.RH = w.RH;
    record.diurnalRange = w.diurnalRange;
    record.QsiObs = w.Qsi;
    // Computed here rather than taken from the series, so it needs its own rounding to the series'
    // radiation decimals.
    record.QnetOb = roundedAsPrinted(snowNetRadiation(w.Qsi, w.Qli, w.Ta), radiationDecimals);
    record.QgObs = 0.0;
    record.QliObs = w.Qli;
    appendForcingRecord(out, record);
  }
  return out;
}

std::string formatWeatherAsMet12(const std::vector<HourlyWeather>& series) {
  std::string out;
  out.reserve(series.size() * 80);
  for (const auto& w : series) {
    Met12Record record;
    record.time = w.time;
    // For example, 360 kJ/m2/hr becomes 100 W/m2.
    record.SW = w.Qsi * wattsPerKilojoulePerHour;
    record.LW = w.Qli * wattsPerKilojoulePerHour;
    // For example, 0.0036 m/hr becomes 0.001 kg/m2/s.
    record.snowfall = w.snowfall * kilogramsPerSecondPerMetrePerHour;
    record.rainfall = w.rainfall * kilogramsPerSecondPerMetrePerHour;
    record.Ta = w.Ta + 273.15;
    record.RH = w.RH * 100.0;
    record.wind = w.V;
    record.pressure = w.pressure;
    appendMet12Record(out, record);
  }
  return out;
}

std::string formatWeatherTransmissionFile(const std::vector<HourlyWeather>& series, double tfA, double tfC) {
  std::vector<CalendarHour> times;
  std::vector<double> ranges;
  // Both lists grow together, so equal indices refer to the same hour.
  for (const auto& w : series) {
    times.push_back(w.time);
    ranges.push_back(w.diurnalRange);
  }
  return formatTransmissionFile(tfA, tfC, times, ranges);
}

}  // namespace pointsnow::tools
