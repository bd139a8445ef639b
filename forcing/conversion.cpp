/*
 * Turns forcing variables of many sites into the nine-value records of the model, one site at a
 * time. convertSites makes one SeriesUnits per variable, then takes a site through fixed stages:
 * raw values converted or marked NaN, short gaps filled, the check against the table, the derived
 * quantities, and last the rounding to what the forcing file would hold. The order matters: the
 * check finds what is still missing by its NaN, and the derivations need values already converted.
 * Sites share only the unit conversions and the output arrays, so one that fails or is left out
 * does not stop the next.
 */
#include "forcing/conversion.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace pointsnow::forcing {

namespace {

constexpr double kelvinAtZeroCelsius = 273.15;
// 1 W/m2 over an hour is 3600 J/m2, or 3.6 kJ/m2; 1 kg/m2 of water is 1 mm deep, so 1 kg/m2/s is
// 3600 mm/hr, or 3.6 m/hr. One factor therefore serves both.
constexpr double perHourFactor = 3.6;  // W/m2 -> kJ/m2/hr; kg/m2/s of water -> m/hr
// Mass ratio of water vapour to dry air (-) and its complement, of the
// vapour pressure of moist air from its specific humidity.
constexpr double waterToDryAir = 0.622;
constexpr double vapourPressureTerm = 0.378;  // 1 - 0.622
constexpr double hoursPerDay = 24.0;

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The quantities that are states of the air (a gap is filled linearly in
// time) rather than amounts over the step (a gap is filled with none).
bool amountOverTheStep(const Quantity& q) { return q.key == "P" || q.key == "rainfall" || q.key == "snowfall"; }

// One variable, of one site, in its domain's unit.
struct SiteSeries {
  // Both pointers are borrowed: the series from the caller's input, the units from the map in
  // convertSites, which outlives the loop over the sites.
  const Series* series = nullptr;
  const SeriesUnits* units = nullptr;
  std::vector<double> values;  // domain unit; of a passed-through variable, the model's
  bool passThrough = false;
};

// Fills the gaps of at most `longest` steps between two known values;
// returns the values filled.
std::size_t fillGaps(std::vector<double>& v, std::size_t longest, bool withNone) {
  std::size_t filled = 0;
  const std::size_t n = v.size();
  std::size_t t = 0;
  while (t < n) {
    if (!std::isnan(v[t])) {
      ++t;
      continue;
    }
    std::size_t end = t;
    while (end < n && std::isnan(v[end])) ++end;
    const std::size_t length = end - t;
    // A gap is filled whole or left whole. One that touches either end of the series has a single
    // known neighbour and stays NaN. With 1, NaN, NaN, 4 and longest = 2, the fractions 1/3 and
    // 2/3 give 2 and 3.
    if (t > 0 && end < n && length <= longest) {
      const double before = v[t - 1];
      const double after = v[end];
      for (std::size_t k = t; k < end; ++k) {
        const double fraction = static_cast<double>(k - t + 1) / static_cast<double>(length + 1);
        v[k] = withNone ? 0.0 : before + (after - before) * fraction;
      }
      filled += length;
    }
    t = end;
  }
  return filled;
}

}  // namespace

double toModel(const Quantity& q, double value) {
  // The limits are in the domain's unit, so clipping comes before the conversion: -5 W/m2 of
  // shortwave becomes 0. NaN fails both comparisons and stays NaN.
  if (q.clipBelow && value < *q.clipBelow) value = *q.clipBelow;
  if (q.clipAbove && value > *q.clipAbove) value = *q.clipAbove;
  switch (q.toModel) {
    case ToModel::celsius:
      return value - kelvinAtZeroCelsius;
    case ToModel::perHour:
      return value * perHourFactor;
    case ToModel::none:
      break;
  }
  return value;
}

double snowNetRadiation(double Qsi, double Qli, double Ta) {
  const double surfaceK = std::min(Ta, 0.0) + 273.15;  // K
  // At Ta = 5 the surface is held at 273.15 K and emits about 1125 kJ/m2/hr; with Qsi and Qli both
  // 1000 the net is 200 + 1000 - 1125, about 75.
  const double emitted = snowEmissivityForNetRadiation * stefanBoltzmann * surfaceK * surfaceK * surfaceK * surfaceK;
  return (1.0 - snowAlbedoForNetRadiation) * Qsi + Qli - emitted;
}

std::vector<double> dailyRanges(const std::vector<long>& days, const std::vector<double>& temperatures) {
  struct Extremes {
    double low;
    double high;
  };
  // Two passes: the first collects each day's extremes, the second gives them back step by step.
  // Days 1, 1, 2 with -4, 3, 5 degrees give 7, 7, 0; a day of one step has no range. Needs a
  // temperature for each entry of `days`.
  std::map<long, Extremes> extremes;
  for (std::size_t i = 0; i < days.size(); ++i) {
    auto [entry, inserted] = extremes.try_emplace(days[i], Extremes{temperatures[i], temperatures[i]});
    if (!inserted) {
      entry->second.low = std::min(entry->second.low, temperatures[i]);
      entry->second.high = std::max(entry->second.high, temperatures[i]);
    }
  }
  std::vector<double> ranges;
  ranges.reserve(days.size());
  for (long day : days) {
    const Extremes& e = extremes.at(day);
    ranges.push_back(e.high - e.low);
  }
  return ranges;
}

double humidityOfSpecific(double q, double p, double TaKelvin, SaturationVapourPressure svp) {
  // For q = 0.004 at 80000 Pa this is 320 / 0.623512, about 513 Pa.
  const double vapourPressure = q * p / (waterToDryAir + vapourPressureTerm * q);   // Pa
  const double celsius = TaKelvin - kelvinAtZeroCelsius;                            // C
  const double saturation = static_cast<double>(svp(static_cast<float>(celsius)));  // Pa
  return vapourPressure / saturation;
}

double humidityOfDewPoint(double TdCelsius, double TaCelsius, SaturationVapourPressure svp) {
  // The same function serves both temperatures, so a dew point equal to the air temperature gives
  // exactly 1, and one above it more than 1, which the caller has to judge.
  const double vapour = static_cast<double>(svp(static_cast<float>(TdCelsius)));      // Pa
  const double saturation = static_cast<double>(svp(static_cast<float>(TaCelsius)));  // Pa
  return vapour / saturation;
}

SeriesUnits::SeriesUnits(const Quantity& quantity, const std::string& unit) : quantity_(&quantity) {
  if (!unitUnderstood(unit)) throw UnitError{"units \"" + unit + "\" are not units UDUNITS-2 can read"};
  // Tested before the domain's unit: where both units are the same, as for wind in m s-1, the
  // values count as passed through and skip the file's rounding. Quantities that are not written,
  // such as rainfall, cannot pass through, so the derivations find them in the domain's unit.
  if (quantity.written != Written::notWritten && sameUnit(unit, quantity.modelUnit)) {
    passThrough_ = true;
    if (unitsConvertible(quantity.modelUnit, quantity.domainUnit)) {
      check_.emplace(quantity.modelUnit, quantity.domainUnit);
    } else {
      // A depth rate does not convert to a mass rate, so the check goes by way of the water unit:
      // 0.0036 m h-1 is 0.001 mm s-1, and the factor 1 makes that 0.001 kg m-2 s-1.
      check_.emplace(quantity.modelUnit, quantity.waterUnit);
      factor_ = quantity.waterFactor;
    }
    // A difference must not take on the offset between two scales: 10 degC converts to 283.15 K,
    // and less the converted 0 of 273.15 it is a range of 10 K.
    if (quantity.difference) zero_ = (*check_)(0.0);
    return;
  }
  if (sameUnit(unit, quantity.domainUnit)) {
    identity_ = true;
    return;
  }
  if (unitsConvertible(unit, quantity.domainUnit)) {
    converter_.emplace(unit, quantity.domainUnit);
  } else if (!quantity.waterUnit.empty() && unitsConvertible(unit, quantity.waterUnit)) {
    // Mass against depth again, here from the file's unit: 250 kg m-2 of observed snow times 0.001
    // is 0.25 m.
    converter_.emplace(unit, quantity.waterUnit);
    factor_ = quantity.waterFactor;
  } else {
    std::string hint;
    if (unit == "C") hint = " (C is the coulomb: degrees Celsius are degC)";
    throw UnitError{"units \"" + unit + "\" cannot be converted to \"" + std::string(quantity.domainUnit) + "\"" +
                    hint};
  }
  if (quantity.difference) zero_ = (*converter_)(0.0);
}

double SeriesUnits::checkedValue(double value) const {
  // Only for a series that passes through: check_ is empty otherwise. The result serves the domain
  // check and messages, while the record keeps the value as given.
  double converted = (*check_)(value);
  if (quantity_->difference) converted = converted - zero_;
  if (factor_ != 1.0) converted = converted * factor_;
  return converted;
}

double SeriesUnits::toDomain(double value) const {
  // A passed-through value comes back still in the model's unit, so callers must ask passThrough()
  // before they read the result as a domain value.
  if (passThrough_ || identity_) return value;
  double converted = (*converter_)(value);
  if (quantity_->difference) converted = converted - zero_;
  if (factor_ != 1.0) converted = converted * factor_;
  return converted;
}

SitesOutput convertSites(const SitesInput& in) {
  const std::size_t T = in.steps;
  const std::size_t N = in.sites;
  SitesOutput out;
  // Filled with NaN first, so that a site left by `continue` at any stage below needs no clean-up.
  out.records.assign(recordKeys.size() * T * N, std::nanf(""));
  out.sites.resize(N);

  std::map<std::string_view, const Series*> byKey;
  for (const Series& s : in.series) byKey[s.quantity->key] = &s;
  auto has = [&](std::string_view key) { return byKey.count(key) > 0; };

  // The unit conversions, made once for every site.
  std::map<std::string_view, SeriesUnits> units;
  for (const Series& s : in.series) units.emplace(s.quantity->key, SeriesUnits(*s.quantity, s.unit));

  const bool observedGiven = has("observed_swe");
  if (observedGiven) out.observed.assign(T * N, notANumber);
  // The small addition guards against division just below a whole number: 0.3 / 0.1 is
  // 2.9999999999999996, which floor alone would make 2 steps instead of 3. A result of 0 fills
  // nothing.
  const std::size_t longestGap =
      in.maxGapHours ? static_cast<std::size_t>(std::floor(*in.maxGapHours / in.dtHours + 1e-9)) : 0;

  for (std::size_t site = 0; site < N; ++site) {
    SiteOutcome& outcome = out.sites[site];
    if (!in.convert.empty() && in.convert[site] == 0) {
      outcome.status = SiteStatus::skipped;
      continue;
    }
    // Every variable of the site in its domain's unit; missing: NaN.
    std::map<std::string_view, SiteSeries> values;
    std::size_t filled = 0;
    bool everywhere = false;
    for (const Series& s : in.series) {
      SiteSeries& v = values[s.quantity->key];
      v.series = &s;
      v.units = &units.at(s.quantity->key);
      v.passThrough = v.units->passThrough();
      v.values.resize(T);
      std::size_t missing = 0;
      for (std::size_t t = 0; t < T; ++t) {
        const double raw = s.values[t * N + site];
        // valid_min and valid_max are in the file's unit, so they are applied to the raw value,
        // before any conversion; both limits are themselves valid.
        const bool valid = !std::isnan(raw) && raw >= s.validMin && raw <= s.validMax;
        v.values[t] = valid ? v.units->toDomain(raw) : notANumber;
        if (!valid) ++missing;
      }
      // Observations may have holes: they are neither filled nor a reason to skip the site.
      if (s.quantity->key == "observed_swe") continue;
      // Only the first variable without a single value is reported; the later ones leave the
      // outcome as it is.
      if (missing == T && !everywhere) {
        everywhere = true;
        outcome.status = SiteStatus::skipped;
        outcome.key = s.quantity->key;
        outcome.variable = s.name;
        outcome.kind = "everywhere";
      }
      // Filling precedes the check, so a gap that was too long is still NaN there and fails the
      // site as missing.
      if (missing > 0 && in.maxGapHours) filled += fillGaps(v.values, longestGap, amountOverTheStep(*s.quantity));
    }
    if (everywhere) continue;

    // The first step at fault, over every variable (in the table's order at one step).
    bool fault = false;
    auto note = [&](std::size_t t, const SiteSeries& v, const std::string& kind, double value, std::string reason) {
      // Keeps the earliest step, and at equal steps the first caller. After a fault at step 5, one
      // at step 3 replaces it, but a second one at step 3 does not.
      if (fault && outcome.step <= t) return;
      fault = true;
      outcome.status = SiteStatus::failed;
      outcome.key = v.series->quantity->key;
      outcome.variable = v.series->name;
      outcome.kind = kind;
      outcome.step = t;
      outcome.value = value;
      outcome.reason = std::move(reason);
    };
    for (const Quantity& q : quantities()) {
      // Observed values are converted here but judged by the table of observed kinds, as every
      // observation is, where the site's run takes them.
      if (q.key == "observed_swe") continue;
      auto found = values.find(q.key);
      if (found == values.end()) continue;
      const SiteSeries& v = found->second;
      for (std::size_t t = 0; t < T; ++t) {
        const double value = v.values[t];
        if (std::isnan(value)) {
          note(t, v, "missing", value, "missing value");
          // The first fault of a variable is enough, since its later steps could not replace it.
          break;
        }
        // A value in the model's unit passes untouched, but only within the domain too.
        const double checked = v.passThrough ? v.units->checkedValue(value) : value;
        if (!withinDomain(q, checked)) {
          note(t, v, "outside", checked, std::string(q.refusal));
          break;
        }
      }
    }

    // The record values, unrounded, in the model's units.
    auto modelSeries = [&](std::string_view key) {
      // `at` throws std::out_of_range for an absent key. Ta, V, QsiObs and QliObs are asked for
      // without a `has`, so the caller must supply them.
      const SiteSeries& v = values.at(key);
      std::vector<double> m(T);
      for (std::size_t t = 0; t < T; ++t)
        m[t] = v.passThrough ? v.values[t] : toModel(*v.series->quantity, v.values[t]);
      return m;
    };
    const std::vector<double> airKelvin = [&] {
      std::vector<double> k(T);
      const SiteSeries& v = values.at("Ta");
      // Passed-through air temperature is in degrees C, any other already in kelvin.
      for (std::size_t t = 0; t < T; ++t) k[t] = v.passThrough ? v.values[t] + kelvinAtZeroCelsius : v.values[t];
      return k;
    }();
    const std::vector<double> air = modelSeries("Ta");

    std::vector<double> humidity(T);
    bool humidityPassed = false;
    if (has("RH")) {
      humidity = modelSeries("RH");
      humidityPassed = values.at("RH").passThrough;
    } else {
      const bool dewPoint = has("dew_point_temperature");
      // The dew point wins when both are given; without either, and without RH, `at` throws.
      const SiteSeries& v = values.at(dewPoint ? "dew_point_temperature" : "specific_humidity");
      for (std::size_t t = 0; t < T; ++t) {
        double rh = notANumber;
        if (dewPoint) {
          rh = humidityOfDewPoint(v.values[t] - kelvinAtZeroCelsius, air[t], in.svp);
        } else {
          // A pressure variable, with its value for the step, goes before the site's one fixed
          // pressure.
          const double p = has("pressure") ? values.at("pressure").values[t] : in.sitePressure[site];
          rh = humidityOfSpecific(v.values[t], p, airKelvin[t], in.svp);
        }
        const Quantity& rhQuantity = *findQuantity("RH");
        // A missing source value was noted above as missing, so it is not reported again as a
        // humidity. A ratio of 1.25 fails as 125 %, while 1.05 is accepted and cut to 1 below.
        if (!withinDomain(rhQuantity, rh) && !std::isnan(v.values[t])) {
          note(t, v, "humidity", v.values[t],
               std::string(dewPoint ? "K as the dew point" : "kg kg-1 of specific humidity") +
                   " gives a relative humidity of " + decimalText(rh * 100.0, 1) +
                   " %, beyond any air (at most 110 %)");
        }
        humidity[t] = std::min(rh, 1.0);
      }
    }
    // Tested only here because a derived humidity can be at fault at an earlier step than the
    // variables checked above.
    if (fault) continue;

    std::vector<double> precipitation(T);
    bool precipitationPassed = false;
    if (has("P")) {
      precipitation = modelSeries("P");
      precipitationPassed = values.at("P").passThrough;
    } else {
      // Rain and snow are summed in kg m-2 s-1 and converted once as P: 0.0001 + 0.0002 gives
      // 0.00108 m/hr.
      const SiteSeries& rain = values.at("rainfall");
      const SiteSeries& snow = values.at("snowfall");
      for (std::size_t t = 0; t < T; ++t)
        precipitation[t] = toModel(*findQuantity("P"), snow.values[t] + rain.values[t]);
    }

    std::vector<double> ranges;
    if (has("diurnalRange")) {
      ranges = modelSeries("diurnalRange");
    } else {
      // Days are counted on the site's clock. floor, not the cast, does the rounding, so that
      // times before 1970 fall in the right day: hour 3 with an offset of -7 is hour -4, day -1,
      // where a cast alone would give day 0.
      std::vector<long> days(T);
      for (std::size_t t = 0; t < T; ++t)
        days[t] = static_cast<long>(std::floor((in.stepStartHours[t] + in.offsetHours[site]) / hoursPerDay));
      ranges = dailyRanges(days, air);
    }
    const std::vector<double> shortwave = modelSeries("QsiObs");
    const std::vector<double> longwave = modelSeries("QliObs");
    std::vector<double> net(T);
    if (has("QnetOb")) {
      net = modelSeries("QnetOb");
    } else {
      for (std::size_t t = 0; t < T; ++t) net[t] = snowNetRadiation(shortwave[t], longwave[t], air[t]);
    }
    const std::vector<double> ground = has("QgObs") ? modelSeries("QgObs") : std::vector<double>(T, 0.0);
    const std::vector<double> wind = modelSeries("V");

    // Must stay in the order of recordKeys, as must `passed`: the index k below picks the
    // quantity, the values and the flag together.
    const std::array<const std::vector<double>*, 9> record = {&air,       &precipitation, &wind,   &humidity, &ranges,
                                                              &shortwave, &net,           &ground, &longwave};
    // A value the file gives in the model's unit reaches the model untouched;
    // every other as the forcing file writes it.
    const std::array<bool, 9> passed = {
        values.at("Ta").passThrough,
        precipitationPassed,
        values.at("V").passThrough,
        humidityPassed,
        has("diurnalRange") && values.at("diurnalRange").passThrough,
        values.at("QsiObs").passThrough,
        has("QnetOb") && values.at("QnetOb").passThrough,
        has("QgObs") ? values.at("QgObs").passThrough : true,
        values.at("QliObs").passThrough,
    };
    for (std::size_t k = 0; k < record.size(); ++k) {
      const Quantity& q = *findQuantity(recordKeys[k]);
      // One block of steps x sites for each quantity. With 2 steps and 3 sites, RH (k = 3) at step
      // 1 of site 2 lies at 3 * 6 + 1 * 3 + 2 = 23.
      float* target = out.records.data() + k * T * N;
      for (std::size_t t = 0; t < T; ++t) {
        const double value = (*record[k])[t];
        target[t * N + site] = passed[k] ? static_cast<float>(value) : asWritten(q, value);
      }
    }
    if (in.keepWeather && site == 0) {
      for (std::size_t t = 0; t < T; ++t) {
        for (std::size_t k = 0; k < record.size(); ++k) {
          if (k > 0) out.recordText += ' ';
          const double value = (*record[k])[t];
          if (passed[k]) {
            char buffer[32];
            // Without a precision, to_chars writes the shortest text that reads back to the same
            // float. It adds no terminating zero, hence the append up to `end`.
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value)).ptr;
            out.recordText.append(buffer, end);
          } else {
            out.recordText += recordValueText(*findQuantity(recordKeys[k]), value);
          }
        }
        out.recordText += '\n';
      }
    }
    // Reached only by sites that converted; the others keep their observations as NaN.
    if (observedGiven) {
      const SiteSeries& v = values.at("observed_swe");
      for (std::size_t t = 0; t < T; ++t) out.observed[t * N + site] = v.values[t];
    }
    // A count above 0 implies that maxGapHours is set, so it can be dereferenced here.
    if (filled > 0)
      outcome.warning = std::to_string(filled) + " missing value" + (filled == 1 ? "" : "s") +
                        " filled in gaps of at most " + decimalText(*in.maxGapHours, 3) +
                        " hours (linear in time; no precipitation in a gap)";
    if (in.keepWeather && site == 0) {
      auto domain = [&](std::string_view key) {
        return values.count(key) ? values.at(key).values : std::vector<double>(T, 0.0);
      };
      out.weather[0] = domain("QsiObs");
      out.weather[1] = domain("QliObs");
      // Total precipitation has no split into phases, so it goes whole into the snowfall slot and
      // rainfall is 0.
      if (has("P")) {
        out.weather[2] = domain("P");
        out.weather[3] = std::vector<double>(T, 0.0);
      } else {
        out.weather[2] = domain("snowfall");
        out.weather[3] = domain("rainfall");
      }
      out.weather[4] = airKelvin;
      out.weather[5] = humidity;
      out.weather[6] = domain("V");
      out.weather[7] = has("pressure") ? domain("pressure") : std::vector<double>(T, in.sitePressure[site]);
    }
  }
  return out;
}

}  // namespace pointsnow::forcing
