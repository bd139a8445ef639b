// Perturbed forcing: a member of an ensemble may scale or shift five of the
// shared forcing's values as each record is handed to its run, without a copy
// of the forcing. Each value is a constant per member and, optionally, a
// time-varying AR(1) series around it:
//
//   x(0) = sd e(0),   x(t) = phi x(t-1) + sd sqrt(1 - phi^2) e(t),   phi = exp(-dt / hours)
//
// with e(t) standard normal draws that depend only on the seed, the member's
// stream and the step (a counter-based generator), so the same seed gives the
// same bits on any number of threads or workers. A factor is the constant
// times exp(x(t)) (it stays positive; sd is that of its logarithm), an offset
// the constant plus x(t) (sd in the offset's unit). The series is computed in
// doubles; the perturbed record is computed in 4-byte floats:
//   P' = P * factor,  Ta' = Ta + offset,  Qsi' = Qsi * factor,  Qli' = Qli + offset,  V' = V * factor.
// A bounded value (relative humidity) takes a logit offset c, so that it stays
// within its bounds (low, high): x' = low + (high - low) logistic(logit((x - low)
// / (high - low)) + c), in doubles, rounded to a float strictly inside; a value
// at or beyond a bound stays as it is (RH of 1 stays 1).
// Further rows change a value of the run's inputs, constant per member (no
// AR(1) series): the air pressure by a factor, parameters (snow density,
// rain/snow thresholds, canopy cover, leaf area index) by a logit offset
// between the bounds of their table of value domains.
// A member without perturbations is handed the records untouched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pointsnow/records.hpp"

namespace pointsnow {

constexpr int perturbedValueCount = 12;

struct RunInputs;

// One row of the table of perturbed values: a new perturbed value is one row
// here (and its column in a members file follows from the name).
struct PerturbedValueInfo {
  std::string_view name;          // the members-file column of the constant, "precipitationFactor"
  std::string_view unit;          // of the constant: "-" for a factor
  bool factor;                    // multiplies (true) or is added (false)
  float ForcingRecord::*forcing;  // the forcing value it changes
  std::string_view forcingName;   // that value's name in the record, "P"
  double defaultSd;               // spread of the constant when a caller gives none: of the log of a
                                  // factor, of an offset in its unit; 0: not perturbed by default
  // A bounded value: the constant is a logit offset between these bounds (its
  // lowest and highest); none: a factor or a plain offset.
  const ValueDomain* bounds = nullptr;
  // A value of the run's inputs, constant per member (`forcing` is then null).
  float& (*input)(RunInputs&) = nullptr;

  bool logit() const { return bounds != nullptr; }
  float identity() const { return factor ? 1.0f : 0.0f; }
};
// precipitationFactor (multiplies P), temperatureOffset (C, added to Ta),
// shortwaveFactor (multiplies the measured incoming shortwave),
// longwaveOffset (kJ/m2/hr, added to the measured incoming longwave),
// windFactor (multiplies V), humidityLogit (RH within 0 and 1);
// of the inputs: pressureFactor (multiplies airPressure), snowDensityLogit,
// rainThresholdLogit, snowThresholdLogit, canopyCoverLogit, leafAreaIndexLogit.
extern const std::array<PerturbedValueInfo, perturbedValueCount> perturbedValues;

// The index of a perturbed value by its name, or none.
std::optional<int> perturbedValueIndex(std::string_view name);

struct Perturbation {
  std::array<float, perturbedValueCount> value{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f,
                                               1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // the constants
  std::array<float, perturbedValueCount> sd{};     // AR(1) standard deviation (log of a factor, unit of an offset)
  std::array<float, perturbedValueCount> hours{};  // AR(1) correlation time (hr); 0: independent each step
  std::uint64_t seed = 0;                          // of the draws
  std::uint64_t stream = 0;                        // the member's stream of draws

  // Whether any value differs from the untouched forcing.
  bool active() const;
};

// The perturbation of one member's run as it goes: the AR(1) values of the
// last step. Copying it copies where the series stands.
class PerturbedForcing {
 public:
  PerturbedForcing() = default;
  PerturbedForcing(const Perturbation& perturbation, float dt);

  // The record of the next step, as the member's run is to see it.
  ForcingRecord next(const ForcingRecord& record);

  const Perturbation& perturbation() const { return perturbation_; }
  // Sets a constant (a jitter after resampling) or the stream of the draws to come.
  void setValue(int index, float value);
  void setStream(std::uint64_t stream) { perturbation_.stream = stream; }
  long long steps() const { return steps_; }
  // The factor or offset the last record was given (the constant before any).
  float current(int index) const;

  // Where the series stands, as numbers that restore it exactly (the
  // constants, the series' values, the applied values, the records so far),
  // to move a member to another process.
  std::vector<double> carriedValues() const;
  void restoreCarried(const std::vector<double>& values);  // the constants' perturbation as constructed

 private:
  Perturbation perturbation_{};
  std::array<double, perturbedValueCount> phi_{};  // AR(1) coefficient per step
  std::array<double, perturbedValueCount> x_{};    // the series' last values
  std::array<float, perturbedValueCount> applied_{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f,
                                                  1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  bool active_ = false;
  long long steps_ = 0;  // records perturbed so far
};

// A bounded value x within (low, high) moved by the logit offset c (see above).
float logitShifted(float x, float c, float low, float high);

// The run's inputs of a member: `inputs` with the perturbation's rows of the
// inputs applied (the air pressure times its factor, each bounded parameter
// moved by its logit offset).
void applyInputPerturbations(const Perturbation& perturbation, RunInputs& inputs);

// A standard normal draw that depends only on its four keys: the same keys
// give the same bits anywhere.
double standardNormal(std::uint64_t seed, std::uint64_t stream, std::uint64_t kind, std::uint64_t count);

}  // namespace pointsnow
