// The saved state of a run: everything a run carries from one step to the
// next, so that a run continued from it gives, step for step, the bits the
// whole run gives. A state file holds it as text: the format's name and
// version on the first line, then one named value per line with its unit,
// every real in the shortest form that reads back to the identical float.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/records.hpp"

namespace pointsnow {

constexpr int stateFormatVersion = 1;

struct SavedState {
  // The run it belongs to: a run continued from it must have the same.
  float dt = 1.0f;           // time step (hr)
  int conductionMethod = 4;  // surface heat conduction method
  int groundHeatOption = 1;  // ground heat flux option
  int radiationOption = 0;   // radiation option
  bool conserveMass = false;

  // Where it stands: the end of its last step, which is the start of the next.
  ClockTime clock;      // the hour exactly as the clock holds it (hr)
  long long steps = 0;  // steps run since the start of the first part
  StateVars state{};    // Ub (kJ/m2), SWE (m), tausn, SWEc (m), refDep (m), totRefDep (m)
  // Surface and average temperatures of the last 24 hours (C), oldest first;
  // -9999 marks an empty entry. 24 / dt (truncated) entries each.
  std::vector<float> TsHistory;
  std::vector<float> TaveHistory;
  RunTotals totals;        // running totals (m)
  float SWE0 = 0.0f;       // ground snow at the start of the first part (m)
  float SWEc0 = 0.0f;      // canopy snow at the start of the first part (m)
  float MassError = 0.0f;  // running mass-balance error of the last step (m)
  // Values that carry from step to step: the ground heat flux in the ground
  // heat options that replace it (2, 3), and the incoming radiation, which
  // the net radiation options never set.
  float groundHeatFlux = 0.0f;  // (kJ/m2/hr)
  float Qsi = 0.0f;             // (kJ/m2/hr)
  float Qli = 0.0f;             // (kJ/m2/hr)
};

// The text of a state file.
std::string stateText(const SavedState& state);

// The state of a state file's text; `sourceName` names it in messages. A text
// that is not a whole state of this format version is an InputError naming
// the source, the line and the value:
//   state.txt:7: hour: expected a real number, found "x"
SavedState parseState(std::string_view text, const std::string& sourceName);

// Writes the state file through a temporary file beside it and a rename, so
// that a crash never leaves half a state. An OutputError when it cannot.
void writeStateFile(const SavedState& state, const std::string& fileName);

// Reads a state file; an InputError when it cannot be read or is not a state.
SavedState readStateFile(const std::string& fileName);

}  // namespace pointsnow
