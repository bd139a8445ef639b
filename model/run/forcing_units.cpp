#include "model/run/forcing_units.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
#include "model/common/value_domains.hpp"
#include "model/run/clock.hpp"
#include "pointsnow/errors.hpp"
#include "support/date_text.hpp"

namespace pointsnow {

namespace {

// Columns of a record (0-based) the physics judges.
constexpr std::size_t taColumn = 0;
constexpr std::size_t precipitationColumn = 1;
constexpr std::size_t shortwaveColumn = 5;
constexpr std::size_t longwaveColumn = 8;

constexpr int lastRangeOption = 2;   // options up to 2 estimate the transmission from the diurnal range
constexpr int measuredLongwave = 2;  // option 2 takes the measured longwave
constexpr int firstNetRadiationOption = 3;
constexpr int groundHeatFromRecords = 2;

// A quantity is wrong as a whole when more than half of its records lie
// outside, and at least this many: a short test deck with a few odd values
// keeps the warning.
constexpr long long fewestWrongRecords = 12;

// The effective emissivity of a sky, the incoming longwave over the air's
// black-body emission sigma (Ta + 273.15)^4, lies from some 0.55 (a clear sky
// in dry polar air) to some 1.05 (warm low overcast). Longwave in W/m2 read
// as kJ/m2/hr gives 0.15 to 0.3.
constexpr float lowestSkyEmissivity = 0.4f;
// A clear sky lets through 0.65 to 0.85 of the shortwave at the top of the
// atmosphere; at the time of a season's largest measured value it has
// always done so for some hours. Shortwave in W/m2 read as kJ/m2/hr gives at
// most 0.25 there. Judged only over at least ten days of records.
constexpr float smallestClearShare = 0.35f;
constexpr float shortestShortwaveSpan = 240.0f;  // (hr)
// The wettest month measured: 9.3 m of rain in the 31 days of July 1861 at
// Cherrapunji, 0.0125 m/hr. A mean rate above it over at least a month of
// records is not a climate; precipitation in mm/hr read as m/hr is.
constexpr double wettestMonthRate = 0.0125;          // (m/hr)
constexpr float shortestPrecipitationSpan = 744.0f;  // 31 days (hr)

// A W/m2 value read as kJ/m2/hr is 3.6 times too small.
constexpr float kilojoulesPerHourPerWatt = 3.6f;  // (kJ/hr per W)
constexpr std::string_view wattHint = "it looks like W m-2 (W/m2) where kJ/m2/hr are expected (1 W/m2 is 3.6 kJ/m2/hr)";
// What a W/m2 value's ratio becomes once multiplied by 3.6 must be one a sky gives.
constexpr float lowestExplainedShare = 0.4f;
constexpr float highestExplainedShare = 1.2f;

// The common mistaken units of each column: the value in the deck's unit is
// (value - offset) * factor. A factor of 0: none. Each explains values on
// one side of the plausible range only (above, but for W/m2 below): a
// temperature below -60 C is cold, not degrees F.
struct MistakenUnit {
  float offset = 0.0f;
  float factor = 0.0f;
  std::string_view hint;
  bool below = false;
};
constexpr std::size_t mistakesPerColumn = 2;
using ColumnMistakes = std::array<MistakenUnit, mistakesPerColumn>;
const std::array<ColumnMistakes, forcingRecordCount> mistakenUnits{{
    {{{273.15f, 1.0f, "it looks like kelvin (degrees C are expected: C = K - 273.15)"},
      {32.0f, 0.5555556f, "it looks like degrees F (degrees C are expected: C = (F - 32) / 1.8)"}}},
    {{{0.0f, 0.001f, "it looks like mm/hr (m/hr are expected: 1 mm is 0.001 m)"}}},
    {{{0.0f, 0.2777778f, "it looks like km/h (m/s are expected: 1 km/h is 1/3.6 m/s)"}}},
    {{{0.0f, 0.01f, "it looks like percent (a fraction is expected: 0.85 for 85 %)"}}},
    {{{0.0f, 0.5555556f, "it looks like a range in degrees F (degrees C are expected: 1.8 F is 1 C)"}}},
    {},
    {},
    {},
    {{{0.0f, kilojoulesPerHourPerWatt, wattHint, true}}},
}};

// The first mistaken unit of the column that brings the value into its
// plausible range; mistakesPerColumn: none.
std::size_t explainingUnit(std::size_t column, float value) {
  const ValueDomain& domain = forcingFields[column].domain;
  for (std::size_t k = 0; k < mistakesPerColumn; ++k) {
    const MistakenUnit& unit = mistakenUnits[column][k];
    const bool onItsSide = unit.below ? value < domain.plausibleLow : value > domain.plausibleHigh;
    if (unit.factor > 0.0f && onItsSide && domain.plausible((value - unit.offset) * unit.factor)) return k;
  }
  return mistakesPerColumn;
}

std::string itemName(std::size_t column) {
  return std::string(forcingFields[column].name) + " (item " + std::to_string(column + 1) + ")";
}

std::string recordText(long long record, int line) {
  std::string text = "record " + std::to_string(record);
  if (line > 0) text += ", line " + std::to_string(line);
  return text;
}

// A ratio to two decimals: more digits say nothing here.
std::string shareText(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", share);
  return text;
}

}  // namespace

std::array<bool, forcingRecordCount> usedForcingColumns(const RunInputs& in) {
  const int option = in.radiationOption;
  return {true,
          true,
          true,
          true,
          option <= lastRangeOption,
          option != 0 && option <= lastRangeOption,
          option >= firstNetRadiationOption,
          in.header.groundHeatOption == groundHeatFromRecords,
          option == measuredLongwave};
}

ForcingUnitsCheck::ForcingUnitsCheck(const RunInputs& inputs, const ClockTime& start)
    : used_(usedForcingColumns(inputs)), dt_(inputs.header.dt), sun_(inputs.geometry), clock_(start) {}

void ForcingUnitsCheck::add(const ForcingRecord& record, RecordPlace place) {
  ++records_;
  const long long number = place.number > 0 ? place.number : records_;
  for (std::size_t n = 0; n < forcingFields.size(); ++n) {
    if (!used_[n]) continue;
    const ForcingField& field = forcingFields[n];
    const float value = record.*field.member;
    // A value no measurement can take counts where a common mistaken unit
    // explains it (kelvin, percent); any other is the run's to refuse.
    const bool possible = field.domain.possible(value);
    const std::size_t unit = field.domain.plausible(value) ? mistakesPerColumn : explainingUnit(n, value);
    if (!possible && unit == mistakesPerColumn) continue;
    if (n == precipitationColumn && possible) {
      precipitationSum_ += static_cast<double>(value);
      ++precipitationCounted_;
      if (!(value > 0.0f)) continue;  // a dry record says nothing of the unit
    }
    OutsideTally& tally = outside_[n];
    ++tally.counted;
    if (field.domain.plausible(value)) continue;
    if (tally.outside == 0) {
      tally.firstRecord = number;
      tally.firstLine = place.line;
      tally.firstValue = value;
    }
    ++tally.outside;
    if (!possible) ++tally.impossible;
    if (unit < mistakesPerColumn) ++tally.explained[unit];
  }

  const ForcingField& ta = forcingFields[taColumn];
  const float Ta = record.*ta.member;
  const ForcingField& longwave = forcingFields[longwaveColumn];
  const float Qli = record.*longwave.member;
  if (used_[longwaveColumn] && ta.domain.possible(Ta) && longwave.domain.possible(Qli)) {
    ++longwaveCounted_;
    const float TaK = Ta + Tk;
    const float emissivity = Qli / (sigma * ((TaK * TaK) * (TaK * TaK)));
    if (emissivity < lowestSkyEmissivity) {
      if (longwaveLow_ == 0) longwaveFirst_ = {number, place.line, Qli, emissivity, clock_};
      ++longwaveLow_;
      const float explained = emissivity * kilojoulesPerHourPerWatt;
      if (explained >= lowestExplainedShare && explained <= highestExplainedShare) ++longwaveExplained_;
    }
  }

  const ForcingField& shortwave = forcingFields[shortwaveColumn];
  const float Qsi = record.*shortwave.member;
  if (used_[shortwaveColumn]) {
    if (shortwave.domain.possible(Qsi) && (!shortwaveSeen_ || Qsi > shortwaveLargest_.value)) {
      // The top of the atmosphere over the step on the horizontal, where the
      // measured value is taken.
      float hriFlat = 0.0f;
      float cosZen = 0.0f;
      sun_.radiationIndex(clock_, dt_, true, hriFlat, cosZen);
      shortwaveSeen_ = true;
      shortwaveTop_ = hriFlat * solarConstant;
      shortwaveLargest_ = {number, place.line, Qsi, 0.0f, clock_};
    }
  }
  advanceClock(clock_, dt_);
}

std::string ForcingUnitsCheck::rangeProblem(std::size_t n) const {
  const OutsideTally& tally = outside_[n];
  if (tally.outside < fewestWrongRecords || tally.outside <= tally.counted - tally.outside) return "";
  const ForcingField& field = forcingFields[n];
  std::string text = itemName(n) + ": " + std::to_string(tally.outside) + " of " + std::to_string(tally.counted) +
                     (n == precipitationColumn ? " records with precipitation" : " records") +
                     " lie outside the plausible range (" + plausibleRangeText(field.domain, field.unit) +
                     "), the first " + recordText(tally.firstRecord, tally.firstLine) + " (" +
                     realText(tally.firstValue) + ")";
  if (tally.impossible > 0) {
    text += ", " + std::to_string(tally.impossible) +
            " of them values no measurement can take (refused also with the option)";
  }
  for (std::size_t k = 0; k < mistakesPerColumn; ++k) {
    if (tally.explained[k] * 2 > tally.outside) text.append("; ").append(mistakenUnits[n][k].hint);
  }
  return text;
}

std::string ForcingUnitsCheck::longwaveProblem() const {
  if (longwaveLow_ < fewestWrongRecords || longwaveLow_ <= longwaveCounted_ - longwaveLow_) return "";
  std::string text = itemName(longwaveColumn) + ": its effective sky emissivity QliObs / (sigma (Ta + 273.15)^4) is " +
                     "below " + shareText(static_cast<double>(lowestSkyEmissivity)) + ", less than any sky's, in " +
                     std::to_string(longwaveLow_) + " of " + std::to_string(longwaveCounted_) + " records (the first " +
                     recordText(longwaveFirst_.record, longwaveFirst_.line) + ": " + realText(longwaveFirst_.value) +
                     " kJ/m2/hr, " + shareText(static_cast<double>(longwaveFirst_.judged)) + ")";
  if (longwaveExplained_ * 2 > longwaveLow_) text.append("; ").append(wattHint);
  return text;
}

std::string ForcingUnitsCheck::shortwaveProblem() const {
  if (!shortwaveSeen_ || !(shortwaveLargest_.value > 0.0f) || !(shortwaveTop_ > 0.0f)) return "";
  if (static_cast<float>(records_) * dt_ < shortestShortwaveSpan) return "";
  const float share = shortwaveLargest_.value / shortwaveTop_;
  if (!(share < smallestClearShare)) return "";
  const ClockTime& at = shortwaveLargest_.start;
  std::string text = itemName(shortwaveColumn) + ": the season's largest shortwave, " +
                     realText(shortwaveLargest_.value) + " kJ/m2/hr (" +
                     recordText(shortwaveLargest_.record, shortwaveLargest_.line) + ", the step from " +
                     dateText(at.year, at.month, at.day) + " hour " + realText(at.hour) + "), is " +
                     shareText(static_cast<double>(share)) + " of the top of the atmosphere at its time (" +
                     realText(shortwaveTop_) + " kJ/m2/hr), less than a clear sky lets through (0.65 to 0.85)";
  const float explained = share * kilojoulesPerHourPerWatt;
  if (explained >= lowestExplainedShare) text.append("; ").append(wattHint);
  return text;
}

std::string ForcingUnitsCheck::precipitationProblem() const {
  if (precipitationCounted_ == 0) return "";
  if (static_cast<float>(precipitationCounted_) * dt_ < shortestPrecipitationSpan) return "";
  const double mean = precipitationSum_ / static_cast<double>(precipitationCounted_);
  if (!(mean > wettestMonthRate)) return "";
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.3g", mean);
  return itemName(precipitationColumn) + ": its mean over " + std::to_string(precipitationCounted_) + " records, " +
         rate + " m/hr, is more than the wettest month measured on Earth (9.3 m in July 1861, 0.0125 m/hr); " +
         std::string(mistakenUnits[precipitationColumn][0].hint);
}

std::string ForcingUnitsCheck::refusal(const std::string& forcingName, std::string_view runAnyway) const {
  std::vector<std::string> problems;
  for (std::size_t n = 0; n < forcingFields.size(); ++n) {
    if (!used_[n]) continue;
    std::string problem = rangeProblem(n);
    if (problem.empty() && n == precipitationColumn) problem = precipitationProblem();
    if (problem.empty() && n == shortwaveColumn) problem = shortwaveProblem();
    if (problem.empty() && n == longwaveColumn) problem = longwaveProblem();
    if (!problem.empty()) problems.push_back(std::move(problem));
  }
  if (problems.empty()) return "";
  std::string text =
      forcingName + ": not run: the forcing is wrong in most records, as in another unit than the deck's: ";
  for (std::size_t n = 0; n < problems.size(); ++n) text.append(n == 0 ? "" : "; ").append(problems[n]);
  if (!runAnyway.empty()) text.append("; ").append(runAnyway);
  return text;
}

void checkForcingUnits(const RunInputs& inputs, const ClockTime& start, std::span<const ForcingRecord> records,
                       const ForcingOrigin& origin) {
  ForcingUnitsCheck check(inputs, start);
  const bool withLines = origin.lines.size() == records.size();
  for (std::size_t n = 0; n < records.size(); ++n) {
    check.add(records[n], {withLines ? origin.lines[n] : 0, origin.skipped + static_cast<long long>(n) + 1});
  }
  if (std::string refusal = check.refusal(origin.name, origin.runAnyway); !refusal.empty()) throw InputError(refusal);
}

}  // namespace pointsnow
