// The assimilation engine bound for Python: a base deck in memory, the members
// as a members table of text cells (the columns of a members file, the
// perturbations included), the observations as arrays of steps, kinds,
// values and error standard deviations; the result as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "assimilate/engine.hpp"
#include "pointsnow/ensemble.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

namespace {

using assimilation::Band;

py::array_t<double> bandArray(const std::vector<Band>& bands) {
  py::array_t<double> out({static_cast<py::ssize_t>(bands.size()), py::ssize_t{6}});
  auto view = out.mutable_unchecked<2>();
  for (std::size_t s = 0; s < bands.size(); ++s) {
    const Band& b = bands[s];
    const double values[6] = {b.mean, b.p05, b.p25, b.p50, b.p75, b.p95};
    for (py::ssize_t c = 0; c < 6; ++c) view(static_cast<py::ssize_t>(s), c) = values[c];
  }
  return out;
}

template <typename T>
py::array_t<T> matrix(const std::vector<T>& values, std::size_t rows, std::size_t columns) {
  py::array_t<T> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::dict snapshotDict(const assimilation::Snapshot& s, std::size_t steps, std::size_t n) {
  py::dict d;
  d["swe"] = matrix(s.swe, steps, n);
  d["depth"] = matrix(s.depth, steps, n);
  d["weights"] = matrix(s.weights, steps, n);
  return d;
}

py::dict assimilateBound(const py::dict& inputValues, const FloatArray& recordArray, const std::string& membersName,
                         const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& cells,
                         const std::vector<long long>& steps, const std::vector<int>& kinds,
                         const std::vector<double>& values, const std::vector<double>& sds, const std::string& method,
                         double threshold, unsigned threads, std::uint64_t seed, const std::vector<float>& jitter,
                         bool openLoop, const std::vector<long long>& evaluationSteps) {
  RunInputs base = inputsFromDict(inputValues);
  ForcingHeader& header = base.header;
  for (int n = 0; n < header.skipCount; ++n) header.start = clockAfter(header.start, header.dt);
  ForcingSeries series;
  series.fileName = base.names.forcingFile;
  series.header = base.header;
  series.skipped = base.header.skipCount;
  series.records = recordsOf(recordArray);
  series.lines.assign(series.records.size(), 0);

  MembersTable table;
  table.source = membersName;
  table.columns = columns;
  table.rows = cells;
  for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + 2);
  const std::vector<Member> parsed = parseMembers(table);
  std::vector<assimilation::Member> members;
  for (const Member& member : parsed) {
    if (member.control)
      throw InputError(membersName + ": column control: an assimilation runs the members on one deck");
    members.push_back({memberInputs(base, member), member.perturbation});
  }
  if (steps.size() != kinds.size() || steps.size() != values.size() || steps.size() != sds.size()) {
    throw InputError("observations: steps, kinds, values and error standard deviations of different lengths");
  }
  std::vector<assimilation::Observation> observations;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    observations.push_back({steps[k],
                            kinds[k] == 0 ? assimilation::ObservedKind::swe : assimilation::ObservedKind::depth,
                            values[k], sds[k]});
  }
  assimilation::Options options;
  if (method == "pf") {
    options.method = assimilation::Method::pf;
  } else if (method == "pbs") {
    options.method = assimilation::Method::pbs;
  } else if (method == "open-loop") {
    options.method = assimilation::Method::openLoop;
  } else {
    throw InputError("method: expected \"pf\", \"pbs\" or \"es-mda\", found \"" + method + "\"");
  }
  options.threshold = threshold;
  options.threads = threads;
  options.seed = seed;
  for (std::size_t v = 0; v < jitter.size() && v < options.jitter.size(); ++v) options.jitter[v] = jitter[v];
  options.openLoop = openLoop;
  options.evaluationSteps = evaluationSteps;

  assimilation::Result r;
  {
    py::gil_scoped_release release;
    r = assimilation::assimilate(series, members, observations, options);
  }
  const std::size_t n = members.size();
  py::dict out;
  out["weights"] = py::array_t<double>(static_cast<py::ssize_t>(n), r.weights.data());
  std::vector<float> perturbations;
  for (const Perturbation& p : r.perturbations)
    perturbations.insert(perturbations.end(), p.value.begin(), p.value.end());
  out["perturbations"] = matrix(perturbations, n, perturbedValueCount);
  std::vector<long long> origin(r.origin.begin(), r.origin.end());
  out["origin"] = py::array_t<long long>(static_cast<py::ssize_t>(n), origin.data());
  out["ess"] = py::array_t<double>(static_cast<py::ssize_t>(r.ess.size()), r.ess.data());
  out["observation_steps"] =
      py::array_t<long long>(static_cast<py::ssize_t>(r.observationSteps.size()), r.observationSteps.data());
  out["resampled"] = std::vector<bool>(r.resampled.begin(), r.resampled.end());
  out["swe"] = bandArray(r.swe);
  out["depth"] = bandArray(r.depth);
  out["open_swe"] = bandArray(r.openSwe);
  out["open_depth"] = bandArray(r.openDepth);
  out["evaluation"] = snapshotDict(r.evaluation, evaluationSteps.size(), n);
  out["open_evaluation"] = snapshotDict(r.openEvaluation, r.openEvaluation.swe.empty() ? 0 : evaluationSteps.size(), n);
  out["predicted"] = matrix(r.predicted, r.predicted.empty() ? 0 : observations.size(), n);
  out["failures"] = r.failures;
  out["collapsed"] = r.collapsed;
  out["collapse_message"] = r.collapseMessage;
  out["member_steps"] = r.memberSteps;
  std::vector<float> densities;
  for (const auto& m : members) densities.push_back(m.inputs.params.snowDensity);
  out["snow_density"] = py::array_t<float>(static_cast<py::ssize_t>(n), densities.data());
  return out;
}

}  // namespace

void bindAssimilate(py::module_& m) {
  m.def("assimilate", &assimilateBound, py::arg("inputs"), py::arg("records"), py::arg("members_name"),
        py::arg("columns"), py::arg("cells"), py::arg("steps"), py::arg("kinds"), py::arg("values"), py::arg("sds"),
        py::arg("method"), py::arg("threshold"), py::arg("threads"), py::arg("seed"), py::arg("jitter"),
        py::arg("open_loop"), py::arg("evaluation_steps"));
  py::list names;
  for (const auto& info : perturbedValues) names.append(std::string(info.name));
  m.attr("perturbed_values") = names;
}

}  // namespace pointsnow::python
