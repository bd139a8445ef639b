/*
 * Turns a quantity's ValueDomain and a float into message text, and tallies values that are
 * possible but seldom. Both range texts go through one formatter, so possible and plausible ranges
 * read alike. The reason for an impossible value joins that range with a guess at a unit mistake,
 * and the full problem text puts the value in front. A tally is filled record by record and
 * summarised afterwards, with the domain passed in again at each call.
 */
#include "model/common/value_domains.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "model/common/number_format.hpp"

namespace pointsnow {

namespace {

// Stands for "no bound": a low end at -largest or a high end at largest is left out of the range
// text.
constexpr float largest = std::numeric_limits<float>::max();

// The units "-" and "1" mark dimensionless quantities, so these values are shown bare, as is one
// with an empty unit.
std::string withUnit(float value, std::string_view unit) {
  std::string text = realText(value);
  if (!unit.empty() && unit != "-" && unit != "1") text.append(" ").append(unit);
  return text;
}

std::string rangeText(float low, float high, bool lowExcluded, bool highExcluded, std::string_view unit) {
  const bool hasLow = low > -largest;
  const bool hasHigh = high < largest;
  if (!hasLow && !hasHigh) return "a finite number";
  if (!hasHigh) return (lowExcluded ? "above " : "at least ") + withUnit(low, unit);
  if (!hasLow) return (highExcluded ? "below " : "at most ") + withUnit(high, unit);
  // An excluded end needs its own wording, as in "above 0 and at most 5 m"; the unit is given
  // once, after the high end.
  if (lowExcluded || highExcluded) {
    return std::string(lowExcluded ? "above " : "at least ") + realText(low) + " and " +
           (highExcluded ? "below " : "at most ") + withUnit(high, unit);
  }
  return "from " + realText(low) + " to " + withUnit(high, unit);
}

// Temperatures (C) a kelvin value would stand for: those of the Earth's air.
// A fraction given in percent: from 5 % on (a value just above 1 is more
// often a slip than a percent).
constexpr float smallestPercent = 5.0f;
// These limits correspond to -100 C and 70 C.
constexpr float kelvinLow = 173.15f;
constexpr float kelvinHigh = 343.15f;

}  // namespace

std::string possibleRangeText(const ValueDomain& domain, std::string_view unit) {
  return rangeText(domain.lowest, domain.highest, domain.lowestExcluded, domain.highestExcluded, unit);
}

std::string plausibleRangeText(const ValueDomain& domain, std::string_view unit) {
  // An infinite plausible bound becomes the finite limit that rangeText leaves out. Plausible ends
  // count as included.
  const float low = std::isinf(domain.plausibleLow) ? -largest : domain.plausibleLow;
  const float high = std::isinf(domain.plausibleHigh) ? largest : domain.plausibleHigh;
  return rangeText(low, high, false, false, unit);
}

// The hint is chosen by the domain, then tested against the value. NaN fails every comparison and
// so gets no hint.
std::string unitHintText(const ValueDomain& domain, float value) {
  switch (domain.hint) {
    case UnitHint::none:
      return "";
    case UnitHint::percent:
      if (value >= smallestPercent && value <= 100.0f) {
        return "it looks like percent (a fraction is expected: " + realText(value / 100.0f) + " for " +
               realText(value) + " %)";
      }
      return "";
    case UnitHint::kelvin:
      if (value >= kelvinLow && value <= kelvinHigh) {
        // Shown to two decimals: the float difference has digits no reader needs.
        char celsius[32];
        std::snprintf(celsius, sizeof celsius, "%.2f", static_cast<double>(value - 273.15f));
        return "it looks like kelvin (degrees C are expected: " + realText(value) + " K is " + celsius + " C)";
      }
      return "";
    case UnitHint::hectopascal:
      // The two pressure ranges overlap from 100 to 120, where hPa wins because it is tested
      // first: 110 reads as hPa, 90 as kPa.
      if (value >= 100.0f && value <= 1200.0f) return "it looks like hPa (Pa are expected: 1 hPa is 100 Pa)";
      if (value >= 10.0f && value <= 120.0f) return "it looks like kPa (Pa are expected: 1 kPa is 1000 Pa)";
      return "";
    case UnitHint::millimetre:
      // The value must be too large as metres yet fit once divided by 1000: with a highest of 2 m,
      // 500 gets the hint and 2500 does not.
      if (value > domain.highest && value <= 1000.0f * domain.highest) {
        return "it looks like mm (metres of water are expected: 1 mm is 0.001 m)";
      }
      return "";
    case UnitHint::wattPerSquareMetre:
      // This compares with the plausible low end, so a value that is still possible can get the
      // hint too, which summary relies on.
      if (value >= 0.0f && value < domain.plausibleLow) {
        return "it looks like W/m2 (kJ/m2/hr are expected: 1 W/m2 is 3.6 kJ/m2/hr)";
      }
      return "";
  }
  return "";
}

std::optional<std::string> impossibleValueReason(const ValueDomain& domain, float value, std::string_view unit) {
  if (domain.possible(value)) return std::nullopt;
  std::string reason = "expected " + possibleRangeText(domain, unit);
  if (const std::string hint = unitHintText(domain, value); !hint.empty()) reason.append("; ").append(hint);
  return reason;
}

std::optional<std::string> impossibleValueProblem(const ValueDomain& domain, float value, std::string_view unit) {
  // Builds on the reason text, so the two messages cannot disagree about range or hint.
  auto reason = impossibleValueReason(domain, value, unit);
  if (!reason) return std::nullopt;
  return realText(value) + " is not a possible value: " + *reason;
}

void SeldomValues::note(long long record, int line, float value, const ValueDomain& domain) {
  // Distance outside the plausible range, on whichever side the value lies. The range is not
  // checked here: the caller passes only values it wants counted.
  const float distance = value < domain.plausibleLow ? domain.plausibleLow - value : value - domain.plausibleHigh;
  if (count_ == 0) {
    firstRecord_ = record;
    firstLine_ = line;
    firstValue_ = value;
  }
  ++count_;
  // The strict comparison keeps the earliest record among equals. The starting distance of -1 lets
  // a first value right on a bound (distance 0) register.
  if (distance > worstDistance_) {
    worstDistance_ = distance;
    worstRecord_ = record;
    worstLine_ = line;
    worstValue_ = value;
  }
}

namespace {

// "record 40, line 42 (45)", or "record 40 (45)" when the line is not known.
std::string recordValueText(long long record, int line, float value) {
  std::string text = "record " + std::to_string(record);
  if (line > 0) text += ", line " + std::to_string(line);
  return text + " (" + realText(value) + ")";
}

}  // namespace

// Needs at least one noted value, since the first record is named unconditionally, and the same
// domain that note received.
std::string SeldomValues::summary(const ValueDomain& domain, std::string_view unit) const {
  std::string text = std::to_string(count_) + (count_ == 1 ? " record" : " records") +
                     " with a value possible but seldom (plausible: " + plausibleRangeText(domain, unit) +
                     "): the first " + recordValueText(firstRecord_, firstLine_, firstValue_);
  // With one record the worst is the first, so it is not repeated.
  if (count_ > 1) text += ", the worst " + recordValueText(worstRecord_, worstLine_, worstValue_);
  if (const std::string hint = unitHintText(domain, worstValue_); !hint.empty()) text.append("; ").append(hint);
  return text;
}

}  // namespace pointsnow
