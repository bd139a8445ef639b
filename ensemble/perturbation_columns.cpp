/*
 * Turns a column name and its cell into one setting of a Perturbation. perturbationColumn resolves
 * the name to a part and a table index, which setPerturbationValue then uses to check and store
 * the number; the seed, an integer, has its own setter. Both setters return a message when they
 * refuse a value, and an empty string otherwise.
 */
#include "ensemble/perturbation_columns.hpp"

#include <cmath>
#include <string>


namespace pointsnow::ensemble {

namespace {

constexpr std::string_view seedColumn = "perturbationSeed";

// Strictly longer, so a bare "Sd" does not count as a suffix on an empty name.
bool endsWith(std::string_view text, std::string_view end) {
  return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// The suffix comes off before the lookup: "windFactorSd" gives part sd and the index of
// windFactor. A base not in the table gives nullopt.
std::optional<PerturbationColumn> perturbationColumn(std::string_view name) {
  if (name == seedColumn) return PerturbationColumn{PerturbationColumn::Part::seed, 0};
  PerturbationColumn column;
  std::string_view base = name;
  if (endsWith(name, "Sd")) {
    column.part = PerturbationColumn::Part::sd;
    base = name.substr(0, name.size() - 2);
  } else if (endsWith(name, "Hours")) {
    column.part = PerturbationColumn::Part::hours;
    base = name.substr(0, name.size() - 5);
  }
  const std::optional<int> index = perturbedValueIndex(base);
  if (!index) return std::nullopt;
  column.index = *index;
  return column;
}

std::string setPerturbationSeed(Perturbation& perturbation, int seed) {
  // Refused before the cast, which would wrap a negative seed to a huge one.
  if (seed < 0) return "expected a seed of 0 or more";
  perturbation.seed = static_cast<std::uint64_t>(seed);
  return {};
}

// Each check comes before its write, so a refused value leaves the perturbation unchanged.
std::string setPerturbationValue(Perturbation& perturbation, const PerturbationColumn& column, float value) {
  const auto n = static_cast<std::size_t>(column.index);
  if (column.part != PerturbationColumn::Part::value && perturbedValues[n].input != nullptr) {
    return "expected no series: " + std::string(perturbedValues[n].name) + " changes " +
           std::string(perturbedValues[n].forcingName) + ", a value of the run's inputs, constant per member";
  }
  switch (column.part) {
    case PerturbationColumn::Part::value:
      // Zero is a valid factor; offsets and logit shifts may have either sign.
      if (perturbedValues[n].factor && !(std::isfinite(value) && value >= 0.0f))
        return "expected a factor of 0 or more";
      if (!std::isfinite(value)) return "expected a finite offset";
      perturbation.value[n] = value;
      break;
    case PerturbationColumn::Part::sd:
      if (!(std::isfinite(value) && value >= 0.0f)) return "expected a standard deviation of 0 or more";
      perturbation.sd[n] = value;
      break;
    case PerturbationColumn::Part::hours:
      if (!(std::isfinite(value) && value >= 0.0f)) return "expected a correlation time of 0 hours or more";
      perturbation.hours[n] = value;
      break;
    case PerturbationColumn::Part::seed:
      break;
  }
  return {};
}

std::uint64_t memberStream(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    // The cast keeps bytes above 127 from being sign-extended into the high bits where char is
    // signed.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace pointsnow::ensemble
