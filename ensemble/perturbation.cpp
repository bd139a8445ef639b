/*
 * Shifts weather forcing and run inputs by a member's factors, offsets and logit shifts, driven by
 * one table that says which field each entry changes. Forcing entries may also wander in time as
 * an AR(1) series; input entries are constant and are written once into the run's inputs by
 * applyInputPerturbations. PerturbedForcing takes the records one by one in time order, since its
 * step count selects the draws and each series builds on its last value. Draws are hashed from
 * seed, stream, entry and step, so carriedValues and restoreCarried can resume a series without
 * any generator state.
 */
#include "pointsnow/perturbation.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "pointsnow/run.hpp"

namespace pointsnow {

namespace {

// Relative humidity moves within (0, 1), though a record may hold up to 1.1.
constexpr ValueDomain humidityBounds = fraction();
// The leaf area index has no upper bound in its domain: it moves within the
// plausible range of that table, (0, 15).
constexpr ValueDomain leafAreaIndexBounds = between(0.0f, 15.0f);

// These return references, so that applyInputPerturbations writes in place; a plain pointer to
// member of RunInputs could not reach into its nested structs.
float& airPressureOf(RunInputs& inputs) { return inputs.site.airPressure; }
float& snowDensityOf(RunInputs& inputs) { return inputs.params.snowDensity; }
float& rainThresholdOf(RunInputs& inputs) { return inputs.params.rainThreshold; }
float& snowThresholdOf(RunInputs& inputs) { return inputs.params.snowThreshold; }
float& canopyCoverOf(RunInputs& inputs) { return inputs.site.canopyCover; }
float& leafAreaIndexOf(RunInputs& inputs) { return inputs.site.leafAreaIndex; }

}  // namespace

// An entry's position is its index in value, sd, hours and the carried values, and also enters the
// hash of its draws, so reordering changes both results and saved states. The domain subscripts
// depend likewise on the order of the parameter and site tables. The longwave 36.0 is 10 W/m2 over
// 3600 s, in kJ.
const std::array<PerturbedValueInfo, perturbedValueCount> perturbedValues{{
    // Gauge undercatch and spatial representativeness: tens of percent.
    {"precipitationFactor", "-", true, &ForcingRecord::P, "P", 0.4},
    // The rain/snow partition and melt around 0 C.
    {"temperatureOffset", "C", false, &ForcingRecord::Ta, "Ta", 1.0},
    // Pyranometer and shading errors: about 10 %.
    {"shortwaveFactor", "-", true, &ForcingRecord::QsiObs, "QsiObs", 0.1},
    // 10 W/m2: the error of longwave measured or estimated.
    {"longwaveOffset", "kJ/m2/hr", false, &ForcingRecord::QliObs, "QliObs", 36.0},
    {"windFactor", "-", true, &ForcingRecord::V, "V", 0.0},
    // Humidity within (0, 1): a logit offset, so that it never passes saturation.
    {"humidityLogit", "logit", false, &ForcingRecord::RH, "RH", 0.0, &humidityBounds},
    // Constant per member, of the run's inputs.
    {"pressureFactor", "-", true, nullptr, "airPressure", 0.0, nullptr, &airPressureOf},
    {"snowDensityLogit", "logit", false, nullptr, "snowDensity", 0.0, &modelParamTable[6].domain, &snowDensityOf},
    {"rainThresholdLogit", "logit", false, nullptr, "rainThreshold", 0.0, &modelParamTable[0].domain, &rainThresholdOf},
    {"snowThresholdLogit", "logit", false, nullptr, "snowThreshold", 0.0, &modelParamTable[1].domain, &snowThresholdOf},
    {"canopyCoverLogit", "logit", false, nullptr, "canopyCover", 0.0, &siteVarTable[4].domain, &canopyCoverOf},
    {"leafAreaIndexLogit", "logit", false, nullptr, "leafAreaIndex", 0.0, &leafAreaIndexBounds, &leafAreaIndexOf},
}};

std::optional<int> perturbedValueIndex(std::string_view name) {
  for (int n = 0; n < perturbedValueCount; ++n) {
    if (perturbedValues[static_cast<std::size_t>(n)].name == name) return n;
  }
  return std::nullopt;
}

namespace {

constexpr double twoPi = 6.283185307179586476925286766559;

// splitmix64's finaliser: a bijection of 64-bit words that mixes every bit.
std::uint64_t mixed(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Each word is mixed in before the next joins, with its own multiple of the constant, so equal
// numbers in different places (stream 3, kind 5 or stream 5, kind 3) lead to different chains.
std::uint64_t hashed(std::uint64_t seed, std::uint64_t stream, std::uint64_t kind, std::uint64_t count,
                     std::uint64_t half) {
  constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = mixed(seed + golden);
  h = mixed(h ^ (stream + 2 * golden));
  h = mixed(h ^ (kind + 3 * golden));
  h = mixed(h ^ (count + 4 * golden));
  return mixed(h ^ (half + 5 * golden));
}

// A uniform draw in (0, 1): 53 bits, never 0.
double uniformOpen(std::uint64_t bits) { return (static_cast<double>(bits >> 11) + 0.5) * 0x1.0p-53; }

}  // namespace

double standardNormal(std::uint64_t seed, std::uint64_t stream, std::uint64_t kind, std::uint64_t count) {
  // Box-Muller, cosine branch.
  const double u1 = uniformOpen(hashed(seed, stream, kind, count, 0));
  const double u2 = uniformOpen(hashed(seed, stream, kind, count, 1));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2);
}

// The negated comparison makes a NaN value count as active.
bool Perturbation::active() const {
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    if (!(value[n] == perturbedValues[n].identity()) || sd[n] > 0.0f) return true;
  }
  return false;
}

PerturbedForcing::PerturbedForcing(const Perturbation& perturbation, float dt)
    : perturbation_(perturbation), applied_(perturbation.value), active_(perturbation.active()) {
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    const double hours = static_cast<double>(perturbation.hours[n]);
    // The step-to-step correlation, with dt in the unit of hours: dt 1 and 24 hours give
    // exp(-1/24) = 0.959. Zero hours give 0, so each step is independent.
    phi_[n] = hours > 0.0 ? std::exp(-static_cast<double>(dt) / hours) : 0.0;
  }
}

void PerturbedForcing::setValue(int index, float value) {
  perturbation_.value[static_cast<std::size_t>(index)] = value;
  active_ = perturbation_.active();
  // With a positive sd, applied_ keeps the last drawn value and the new centre shows from the next
  // step; x_ is left alone, so the series goes on unbroken.
  if (!(perturbation_.sd[static_cast<std::size_t>(index)] > 0.0f)) applied_[static_cast<std::size_t>(index)] = value;
}

// Three blocks in table order, then the step count: with twelve entries, values at 0 to 11, x_ at
// 12 to 23, applied_ at 24 to 35, steps_ at 36. Seed, stream, sd and hours are not included, so
// the restoring object must be built with the same ones.
std::vector<double> PerturbedForcing::carriedValues() const {
  std::vector<double> out;
  for (const float v : perturbation_.value) out.push_back(static_cast<double>(v));
  for (const double x : x_) out.push_back(x);
  for (const float v : applied_) out.push_back(static_cast<double>(v));
  out.push_back(static_cast<double>(steps_));
  return out;
}

void PerturbedForcing::restoreCarried(const std::vector<double>& values) {
  // Checked before anything is written, so a wrong length leaves the state as it was.
  if (values.size() != 3 * perturbedValueCount + 1) {
    throw std::invalid_argument("restoreCarried: expected " + std::to_string(3 * perturbedValueCount + 1) + " values");
  }
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    perturbation_.value[n] = static_cast<float>(values[n]);
    x_[n] = values[perturbedValueCount + n];
    applied_[n] = static_cast<float>(values[2 * perturbedValueCount + n]);
  }
  steps_ = static_cast<long long>(values[3 * perturbedValueCount]);
  active_ = perturbation_.active();
}

float PerturbedForcing::current(int index) const { return applied_[static_cast<std::size_t>(index)]; }

ForcingRecord PerturbedForcing::next(const ForcingRecord& record) {
  if (!active_) {
    // Unchanged records count too, so that steps_ stays the number of records passed.
    ++steps_;
    return record;
  }
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    const double sd = static_cast<double>(perturbation_.sd[n]);
    // Input entries take their constant here only for current() to report; the loop over the
    // record below skips them.
    if (!(sd > 0.0) || perturbedValues[n].input != nullptr) {
      applied_[n] = perturbation_.value[n];
      continue;
    }
    // Below, the sqrt(1 - phi^2) weight holds the spread at sd at every step: for phi 0.959 the
    // new draw weighs 0.283.
    const double e = standardNormal(perturbation_.seed, perturbation_.stream, n, static_cast<std::uint64_t>(steps_));
    // The first step draws from the stationary distribution.
    x_[n] = steps_ == 0 ? sd * e : phi_[n] * x_[n] + sd * std::sqrt(1.0 - phi_[n] * phi_[n]) * e;
    // Factors use exp(x), which keeps their sign and centres the median on value: 1.2 with x 0.1
    // gives 1.326. Offsets and logit shifts simply add x.
    applied_[n] = perturbedValues[n].factor ? perturbation_.value[n] * static_cast<float>(std::exp(x_[n]))
                                            : perturbation_.value[n] + static_cast<float>(x_[n]);
  }
  ++steps_;
  ForcingRecord out = record;
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    const PerturbedValueInfo& info = perturbedValues[n];
    if (info.forcing == nullptr) continue;
    if (info.logit()) {
      // A zero shift is skipped, as the trip through log and exp could change the last digits.
      if (!(applied_[n] == 0.0f)) {
        out.*info.forcing = logitShifted(record.*info.forcing, applied_[n], info.bounds->lowest, info.bounds->highest);
      }
      continue;
    }
    out.*info.forcing = info.factor ? record.*info.forcing * applied_[n] : record.*info.forcing + applied_[n];
  }
  return out;
}

// Moves x along the logit scale of (low, high): 0.8 in (0, 1) shifted by 0.5 goes from 1.386 to
// 1.886, which is 0.868. An x on or outside the bounds, a NaN, or a shift that is not finite
// returns x unchanged.
float logitShifted(float x, float c, float low, float high) {
  if (!(x > low && x < high) || !std::isfinite(c)) return x;
  const double span = static_cast<double>(high) - static_cast<double>(low);
  const double p = (static_cast<double>(x) - static_cast<double>(low)) / span;
  const double l = std::log(p / (1.0 - p)) + static_cast<double>(c);
  auto out = static_cast<float>(static_cast<double>(low) + span / (1.0 + std::exp(-l)));
  // A large shift or the rounding to float can land on a bound; the nearest float inside is taken,
  // so the result can be shifted again.
  if (!(out > low)) out = std::nextafter(low, high);
  if (!(out < high)) out = std::nextafter(high, low);
  return out;
}

// Works in place, so call it once per set of inputs: a factor of 1.1 applied twice gives 1.21.
// Input entries that are not logit are multiplied, so an additive one would need its own branch.
void applyInputPerturbations(const Perturbation& perturbation, RunInputs& inputs) {
  for (std::size_t n = 0; n < perturbedValueCount; ++n) {
    const PerturbedValueInfo& info = perturbedValues[n];
    if (info.input == nullptr || perturbation.value[n] == info.identity()) continue;
    float& value = info.input(inputs);
    value = info.logit() ? logitShifted(value, perturbation.value[n], info.bounds->lowest, info.bounds->highest)
                         : value * perturbation.value[n];
  }
}

}  // namespace pointsnow
