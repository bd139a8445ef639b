// The kinds an assimilation can observe, one row each: a row is all a new
// kind needs to be observed, compared with the members, reduced into bands and
// scored. Each row names a kind of the observation reader's table
// (support/observed_file.hpp: its name, unit and domain) and says what the
// model gives for it: an output column of the step (`Ts`, `Albedo`) or a value
// derived from the snow water equivalent (depth, the snow-covered fraction),
// computed here once for every door (the local engine, the bindings).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "pointsnow/records.hpp"
#include "support/observed_file.hpp"

namespace pointsnow::assimilation {

// What the model gives for a kind.
enum class ModelValue {
  outputColumn,   // an output column of the step, `column`
  depthFromSwe,   // the snow depth of the model's albedo: W / (rho_s / 1000)
  coverFromDepth  // the snow-covered fraction of a depletion curve, tanh(depth / d0)
};

// The settable values of the derivations (one per derivation that needs one).
struct KindSettings {
  // The scale depth d0 (m) of the snow depletion curve fSCA = tanh(depth / d0):
  // the depth at which 76 % of the ground is covered.
  float coverScaleDepth = 0.1f;
};

struct KindRow {
  std::string_view name;  // the observation reader's kind ("swe", "ts")
  ModelValue model = ModelValue::outputColumn;
  int column = 0;               // the output column (1 to 67) of `outputColumn`
  std::string_view modelGives;  // what the model gives, in words, for the tables of the docs and Python
  // The default error standard deviation of an observation: absolute (in the
  // kind's unit) plus relative (a fraction of the value's magnitude).
  double absoluteError = 0.0;
  double relativeError = 0.0;
  // The scale in which scores are reported (1000: mm of a value in m) and its unit.
  double scoreScale = 1.0;
  std::string_view scoreUnit;
  const ObservedQuantity* quantity = nullptr;  // the reader's row: unit, domain, description
  std::string_view standardName;               // of CF, for the bands written to NetCDF
};

// Every kind, in the reader's order (swe, depth, ts, fsca, albedo).
std::span<const KindRow> kindRows();
// The index of a kind in kindRows(), by name; kindRows().size() for none.
std::size_t kindIndex(std::string_view name);
// The index of a kind by name; an InputError naming the known kinds for none.
std::size_t requireKind(std::string_view name);

// What the model state of a member gives for a kind after a step: `record` is
// the step's output record (read only for output columns), `swe` the snow
// water equivalent (m) and `snowDensity` (kg/m3) the member's.
float modelledValue(const KindRow& row, const OutputRecord& record, float swe, float snowDensity,
                    const KindSettings& settings);

// The model's snow depth (m) from SWE (m) and the snow density (kg/m3), in the
// order of its albedo: W / (rho_s / 1000).
inline float snowDepth(float swe, float snowDensity) { return swe / (snowDensity / 1000.0f); }

// Whether a kind needs the step's output record (an output column other than
// SWE, which the run's state holds).
bool needsRecord(const KindRow& row);

}  // namespace pointsnow::assimilation
