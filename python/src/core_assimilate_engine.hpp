// The assimilation engine's pieces that its bindings share: the members,
// observations and options of an assimilation from what Python gives, and
// the result as numpy arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assimilate/engine.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

namespace py = pybind11;

// The forcing series of a deck's inputs and its records in memory.
ForcingSeries seriesOf(RunInputs& base, const FloatArray& recordArray);
// The members of a members table of text cells (a members file's columns).
std::vector<assimilation::Member> membersOf(const RunInputs& base, const std::string& membersName,
                                            const std::vector<std::string>& columns,
                                            const std::vector<std::vector<std::string>>& cells);
std::vector<assimilation::Observation> observationsOf(const std::vector<long long>& steps,
                                                      const std::vector<int>& kinds, const std::vector<double>& values,
                                                      const std::vector<double>& sds);
// An InputError for a method other than "pf", "pbs" and "open-loop".
assimilation::Options optionsOf(const std::string& method, double threshold, unsigned threads, std::uint64_t seed,
                                const std::vector<float>& jitter, bool openLoop,
                                const std::vector<long long>& evaluationSteps, double coverScaleDepth);
// An observation's kind as the bindings take it (its index in the table of
// kinds), and the settings of the kinds' derivations; an InputError for none.
assimilation::ObservedKind kindOf(int kind);
assimilation::KindSettings kindSettingsOf(double coverScaleDepth);
std::vector<std::pair<std::string, std::size_t>> warningPairs(const std::vector<assimilation::MemberWarning>& list);
// The result as `_core.assimilate` returns it (`_core.AssimilationOutcome`):
// the bands, weights, ESS, the members' constants and failures, the open
// loop's predictions, ..., one named field each.
struct AssimilationOutcome {
  py::object weights, perturbations, origin, ess, observationSteps, resampled, exponents, kinds, bands, openBands,
      evaluation, openEvaluation, predicted, failures, openFailures, warnings, collapsed, collapseMessage, memberSteps,
      interrupted, posteriorSteps, openLoopSteps, lineageBreaks, steppedMemberSteps, snowDensity;
};
AssimilationOutcome outcomeOf(const assimilation::Result& r, const std::vector<assimilation::Member>& members,
                              std::size_t evaluations, std::size_t observations);
// The same as a dict of the same names (the session a cluster's client drives).
py::dict resultDict(const assimilation::Result& r, const std::vector<assimilation::Member>& members,
                    std::size_t evaluations, std::size_t observations);

// The session of an assimilation whose members a cluster's client drives.
void bindAssimilateSession(py::module_& m);

}  // namespace pointsnow::python
