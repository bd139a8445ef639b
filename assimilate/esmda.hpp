// The update of the ensemble smoother with multiple data assimilation
// (es-mda; Emerick and Reynolds, 2013): after each open-loop pass of the
// members, their perturbation constants (factors as logarithms) and their
// parameters move by the Kalman gain of the ensemble's covariances, with the
// observation error variance inflated by the number of updates. The passes
// themselves are open loops of the session (session.hpp), run by whichever
// door holds the members (the local engine, a cluster's groups); this is the
// arithmetic between them, once for every door.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "assimilate/engine.hpp"

namespace pointsnow::assimilation {

// The members' values the update moves.
struct EsMdaMembers {
  std::size_t members = 0;
  std::vector<float> constants;    // [member][perturbedValueCount], as the members run them
  std::vector<double> parameters;  // [member][parameter], in their units (each run takes its float)
};

struct EsMdaSettings {
  // The constants that are updated (those the prior spreads), by their index
  // in perturbedValues; the others keep each member's value.
  std::vector<std::size_t> updated;
  std::vector<std::pair<double, double>> bounds;  // of each parameter: an update is clipped into [low, high]
  double inflation = 1.0;                         // alpha: the number of updates
  int iteration = 0;                              // from 0, for the message of a singular update
};

// One update: `predicted` is the open loop's value of each observation's kind
// at its step ([observation][member], NaN for a member whose run ended
// before), `noise` standard normal draws ([member][observation]) that perturb
// the observations by sqrt(alpha) x their error. A member without a value at
// every observation takes no part in the covariances and is moved by its
// perturbed observations alone. An InputError when fewer than 2 members give
// every value, or when the system of the update is singular.
EsMdaMembers esMdaUpdate(const EsMdaMembers& now, const std::vector<float>& predicted,
                         const std::vector<Observation>& observations, const std::vector<double>& noise,
                         const EsMdaSettings& settings);

}  // namespace pointsnow::assimilation
