// The assimilation engine for a cluster's client: the session of an
// assimilation (assimilate/session.hpp) whose members live in groups on the
// workers. The client asks it where each segment ends, hands it the groups'
// SWE of the segment as one array, and gets back the resampling the groups
// are to make; the weights, bands, ESS, the smoother's weights and the result
// are the engine's, as in a local run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assimilate/esmda.hpp"
#include "assimilate/session.hpp"
#include "python/src/core_assimilate_engine.hpp"

namespace pointsnow::python {

namespace {

using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// es-mda: one update of the members' constants and parameters (assimilate/esmda.hpp).
py::tuple esMdaUpdateBound(const Floats& constants, const Doubles& parameters,
                           const std::vector<std::pair<double, double>>& bounds, const std::vector<std::size_t>& updated,
                           const Floats& predicted, const std::vector<double>& values, const std::vector<double>& sds,
                           const Doubles& noise, double inflation, int iteration) {
  const auto n = static_cast<std::size_t>(constants.ndim() == 2 ? constants.shape(0) : 0);
  if (constants.ndim() != 2 || constants.shape(1) != perturbedValueCount || parameters.ndim() != 2 ||
      static_cast<std::size_t>(parameters.shape(0)) != n ||
      static_cast<std::size_t>(parameters.shape(1)) != bounds.size() || values.size() != sds.size()) {
    throw InputError("es-mda: expected the constants [member][value] and parameters [member][parameter] of " +
                     std::to_string(n) + " members and a value and error per observation");
  }
  assimilation::EsMdaMembers now;
  now.members = n;
  now.constants.assign(constants.data(), constants.data() + constants.size());
  now.parameters.assign(parameters.data(), parameters.data() + parameters.size());
  std::vector<assimilation::Observation> observations;
  for (std::size_t k = 0; k < values.size(); ++k) observations.push_back({0, 0, values[k], sds[k]});
  const assimilation::EsMdaSettings settings{updated, bounds, inflation, iteration};
  assimilation::EsMdaMembers next;
  {
    const std::vector<float> modelled(predicted.data(), predicted.data() + predicted.size());
    const std::vector<double> draws(noise.data(), noise.data() + noise.size());
    py::gil_scoped_release release;
    next = assimilation::esMdaUpdate(now, modelled, observations, draws, settings);
  }
  py::array_t<float> c({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(perturbedValueCount)});
  std::copy(next.constants.begin(), next.constants.end(), c.mutable_data());
  py::array_t<double> p({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(bounds.size())});
  std::copy(next.parameters.begin(), next.parameters.end(), p.mutable_data());
  return py::make_tuple(c, p);
}

class ClientSession {
 public:
  ClientSession(const py::dict& inputValues, const FloatArray& records, const std::vector<std::string>& columns,
                const std::vector<std::vector<std::string>>& cells, const std::vector<long long>& steps,
                const std::vector<int>& kinds, const std::vector<double>& values, const std::vector<double>& sds,
                const std::string& method, double threshold, std::uint64_t seed, const std::vector<float>& jitter,
                bool openLoop, const std::vector<long long>& evaluationSteps, double coverScaleDepth)
      : evaluations_(evaluationSteps.size()), observations_(steps.size()) {
    if (records.ndim() != 2) throw InputError("records: expected an array [step][item]");
    if (method == "apbs") {  // its tempering stages rerun copies of members, which the groups do not hold
      throw InputError(
          "method: \"apbs\" runs in the local engine only: call without a client (the members then run on every "
          "core of this machine)");
    }
    const RunInputs base = inputsFromDict(inputValues);
    members_ = membersOf(base, "members", columns, cells);
    session_ = std::make_unique<assimilation::Session>(
        static_cast<std::size_t>(records.shape(0)), members_, observationsOf(steps, kinds, values, sds),
        optionsOf(method, threshold, 0, seed, jitter, openLoop, evaluationSteps, coverScaleDepth));
    // The bands of a segment on the calling thread: its steps are few, the workers hold the members.
    workers_ = std::make_unique<assimilation::Workers>(1);
  }

  bool beginPass() { return session_->beginPass(); }
  std::vector<std::size_t> rows() const { return session_->rows(); }
  bool passDone() const { return session_->passDone(); }
  long long position() const { return session_->position(); }
  long long segmentEnd() const { return session_->segmentEnd(); }
  std::size_t totalSteps() const { return session_->totalSteps(); }

  py::object segment(const Floats& swe, const Floats& densities) {
    if (!session_->running() || session_->passDone()) throw InputError("segment: no pass is running");
    const std::size_t n = session_->rows().size();
    if (swe.ndim() != 2 || static_cast<std::size_t>(swe.shape(1)) != n) {
      throw InputError("segment: expected the SWE [step][member] of the " + std::to_string(n) + " members");
    }
    const std::vector<float> values(swe.data(), swe.data() + swe.size());
    const std::vector<float> density(densities.data(), densities.data() + densities.size());
    std::optional<assimilation::ResamplingPlan> plan;
    {
      py::gil_scoped_release release;
      plan = session_->segment(values, density, *workers_);
    }
    if (!plan) return py::none();
    return py::make_tuple(plan->assignment, std::vector<bool>(plan->isCopy.begin(), plan->isCopy.end()), plan->time);
  }

  void commit(const std::vector<std::string>& failures, const Floats& perturbations, long long memberSteps) {
    session_->commit(stateOf(failures, perturbations, memberSteps));
  }

  void endPass(const std::vector<std::string>& failures, const Floats& perturbations, long long memberSteps,
               const std::vector<std::vector<std::pair<std::string, std::size_t>>>& groupWarnings) {
    assimilation::PassState state = stateOf(failures, perturbations, memberSteps);
    for (const auto& group : groupWarnings) {
      std::vector<assimilation::MemberWarning> list;
      for (const auto& [text, count] : group) list.push_back({text, count});
      assimilation::addGroupWarnings(state.warnings, list);
    }
    session_->endPass(std::move(state));
  }

  void interrupt() { session_->interrupt(); }

  py::dict result() const { return resultDict(session_->result(), members_, evaluations_, observations_); }

 private:
  // The members of the pass as the groups report them: each slot's failure
  // and perturbation constants ([slot][value]).
  assimilation::PassState stateOf(const std::vector<std::string>& failures, const Floats& perturbations,
                                  long long memberSteps) const {
    const std::size_t n = session_->rows().size();
    if (failures.size() != n || perturbations.ndim() != 2 || static_cast<std::size_t>(perturbations.shape(0)) != n ||
        perturbations.shape(1) != perturbedValueCount) {
      throw InputError("members: expected a failure and " + std::to_string(perturbedValueCount) +
                       " perturbation constants for each of the " + std::to_string(n) + " members");
    }
    assimilation::PassState state;
    state.failures = failures;
    const float* values = perturbations.data();
    for (std::size_t i = 0; i < n; ++i) {
      Perturbation p;
      for (std::size_t v = 0; v < perturbedValueCount; ++v) p.value[v] = values[i * perturbedValueCount + v];
      state.perturbations.push_back(p);
    }
    state.memberSteps = memberSteps;
    return state;
  }

  std::size_t evaluations_, observations_;
  std::vector<assimilation::Member> members_;
  std::unique_ptr<assimilation::Session> session_;
  std::unique_ptr<assimilation::Workers> workers_;
};

}  // namespace

void bindAssimilateSession(py::module_& m) {
  py::class_<ClientSession>(m, "AssimilationSession")
      .def(py::init<const py::dict&, const FloatArray&, const std::vector<std::string>&,
                    const std::vector<std::vector<std::string>>&, const std::vector<long long>&,
                    const std::vector<int>&, const std::vector<double>&, const std::vector<double>&, const std::string&,
                    double, std::uint64_t, const std::vector<float>&, bool, const std::vector<long long>&, double>(),
           py::arg("inputs"), py::arg("records"), py::arg("columns"), py::arg("cells"), py::arg("steps"),
           py::arg("kinds"), py::arg("values"), py::arg("sds"), py::arg("method"), py::arg("threshold"),
           py::arg("seed"), py::arg("jitter"), py::arg("open_loop"), py::arg("evaluation_steps"),
           py::arg("cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth))
      .def("begin_pass", &ClientSession::beginPass)
      .def("rows", &ClientSession::rows)
      .def("pass_done", &ClientSession::passDone)
      .def("position", &ClientSession::position)
      .def("segment_end", &ClientSession::segmentEnd)
      .def("total_steps", &ClientSession::totalSteps)
      .def("commit", &ClientSession::commit, py::arg("failures"), py::arg("perturbations"), py::arg("member_steps"))
      .def("end_pass", &ClientSession::endPass, py::arg("failures"), py::arg("perturbations"), py::arg("member_steps"),
           py::arg("warnings"))
      .def("interrupt", &ClientSession::interrupt)
      .def("result", &ClientSession::result);
  // A segment's reduction: the session takes the members' SWE of the segment's
  // steps and their snow densities, and returns the resampling the members are
  // to make there, (assignment, is_copy, time), or None.
  m.def(
      "bands",
      [](ClientSession& session, const Floats& swe, const Floats& densities) {
        return session.segment(swe, densities);
      },
      py::arg("session"), py::arg("swe"), py::arg("densities"));
  m.def("es_mda_update", &esMdaUpdateBound, py::arg("constants"), py::arg("parameters"), py::arg("bounds"),
        py::arg("updated"), py::arg("predicted"), py::arg("values"), py::arg("sds"), py::arg("noise"),
        py::arg("inflation"), py::arg("iteration"),
        "es-mda: one update of the members' constants (members x values, float32) and parameters (members x "
        "parameters, float64) from the open loop's predictions ([observation][member]) and standard normal "
        "noise ([member][observation]); returns (constants, parameters).");
}

}  // namespace pointsnow::python
