// The check of a whole forcing before its run: a quantity that is wrong in
// most records, as a quantity given in another unit than the deck's is
// (radiation in W/m2 where kJ/m2/hr are expected, wind in km/h, precipitation
// in mm/hr), is refused before the first step, with the unit that explains
// it. A quantity only seldom outside its plausible range is the run's to warn
// about, record by record. Where the range cannot tell, the physics does: the
// measured longwave against the air's black-body emission, the season's
// largest measured shortwave against the top of the atmosphere at its time,
// the season's precipitation against the wettest month measured on Earth.
//
// The check only reads the records: it runs the model's clock and sun
// geometry on objects of its own and leaves the run's arithmetic alone.
#pragma once

#include <array>
#include <span>
#include <string>

#include "model/run/radiation_forcing.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow {

// The record columns the run's options use; the others may hold anything (a
// -9999 marker, say) and are not looked at: Ta, P, V, RH always; the diurnal
// range in radiation options up to 2; the measured shortwave in options 1, 2
// and below 0; the measured longwave in option 2; the measured net radiation
// in options 3 and above; the measured ground heat flux in ground heat option 2.
std::array<bool, forcingRecordCount> usedForcingColumns(const RunInputs& inputs);

class ForcingUnitsCheck {
 public:
  // `start`: the start of the step of the first record to come (the run's clock).
  ForcingUnitsCheck(const RunInputs& inputs, const ClockTime& start);

  // Each record of the run, in order. Values the domain does not allow are
  // left out, but for those a common mistaken unit explains (kelvin,
  // percent): the run refuses their record, with its line, at its step.
  void add(const ForcingRecord& record, RecordPlace place);

  // What is wrong with the forcing as a whole, one line naming each quantity
  // and the unit that explains it, then `runAnyway` (how to run it as it
  // is, where the caller has a way); "" when nothing is wrong.
  std::string refusal(const std::string& forcingName, std::string_view runAnyway = runAnywayNote) const;

  // How pointsnow, pointsnow-ensemble and Python's run take a forcing as it is.
  static constexpr std::string_view runAnywayNote =
      "if the values are right as they are, --accept-units (Python: accept_units=True) runs the deck";

 private:
  // The values of one column outside their plausible range.
  struct OutsideTally {
    // Records with a possible value (for P: those with precipitation), or
    // one a common mistaken unit explains.
    long long counted = 0;
    long long outside = 0;                 // of them, outside the plausible range
    long long impossible = 0;              // of those, values no measurement can take
    std::array<long long, 2> explained{};  // of those, brought into it by each of the column's mistaken units
    long long firstRecord = 0;
    int firstLine = 0;
    float firstValue = 0.0f;
  };
  // The record farthest from what the physics allows, for the message.
  struct Example {
    long long record = 0;
    int line = 0;
    float value = 0.0f;
    float judged = 0.0f;  // the emissivity, or the share of the top of the atmosphere
    ClockTime start{};    // the start of its step
  };

  std::array<bool, forcingRecordCount> used_{};
  float dt_ = 1.0f;
  SunGeometry sun_;
  ClockTime clock_{};
  long long records_ = 0;
  std::array<OutsideTally, forcingRecordCount> outside_{};
  // Longwave: records with both Ta and QliObs, and those whose effective sky
  // emissivity is below any sky's.
  long long longwaveCounted_ = 0;
  long long longwaveLow_ = 0;
  long long longwaveExplained_ = 0;
  Example longwaveFirst_{};
  // Shortwave: the largest measured value and the top of the atmosphere at
  // its time (kJ/m2/hr).
  bool shortwaveSeen_ = false;
  Example shortwaveLargest_{};
  float shortwaveTop_ = 0.0f;
  // Precipitation: the sum of the rates of the records (m/hr, summed in double).
  double precipitationSum_ = 0.0;
  long long precipitationCounted_ = 0;

  std::string rangeProblem(std::size_t column) const;
  std::string longwaveProblem() const;
  std::string shortwaveProblem() const;
  std::string precipitationProblem() const;
};

// Refuses, with an InputError naming the file, the quantity and the unit that
// explains it, records in memory whose forcing is wrong as a whole; lines
// as in RecordOrigin (another count than the records': none), `skipped`
// records before the first counted in its number.
struct ForcingOrigin {
  std::string name;            // the forcing as messages show it
  std::span<const int> lines;  // as in RecordOrigin
  int skipped = 0;
  std::string_view runAnyway = ForcingUnitsCheck::runAnywayNote;  // as in refusal
};
void checkForcingUnits(const RunInputs& inputs, const ClockTime& start, std::span<const ForcingRecord> records,
                       const ForcingOrigin& origin);

}  // namespace pointsnow
