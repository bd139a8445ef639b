// The assimilation engine bound for Python: a base deck in memory, the members
// as a members table of text cells (the columns of a members file, the
// perturbations included), the observations as arrays of steps, kinds,
// values and error standard deviations; the result as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "assimilate/engine.hpp"
#include "assimilate/kinds.hpp"
#include "assimilate/pool.hpp"
#include "ensemble/member_runs.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"
#include "python/src/core_assimilate_engine.hpp"
#include "python/src/core_control.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

namespace {

using assimilation::Band;

// Lays the bands out as one row per step and six columns in the order mean, p05, p25, p50, p75,
// p95; Python callers read the columns by position, so the order of the initialiser below is part
// of the interface. Empty bands give an array of shape (0, 6), which still has its six columns.
py::array_t<double> bandArray(const std::vector<Band>& bands) {
  py::array_t<double> out({static_cast<py::ssize_t>(bands.size()), py::ssize_t{6}});
  // The unchecked view tests the number of dimensions once and no index after that, so both loops
  // must stay inside the shape given above.
  auto view = out.mutable_unchecked<2>();
  for (std::size_t s = 0; s < bands.size(); ++s) {
    const Band& b = bands[s];
    const double values[6] = {b.mean, b.p05, b.p25, b.p50, b.p75, b.p95};
    for (py::ssize_t c = 0; c < 6; ++c) view(static_cast<py::ssize_t>(s), c) = values[c];
  }
  return out;
}

// Copies a flat vector into a new numpy array in row-major order: entry (r, c) comes from values[r
// * columns + c]. The vector must hold exactly rows * columns entries, as the copy runs over the
// whole vector and not over the shape. With 2 rows and 3 columns, values[4] lands at (1, 1). An
// empty vector therefore needs 0 rows, which callers pass for a pass that left nothing.
template <typename T>
py::array_t<T> matrix(const std::vector<T>& values, std::size_t rows, std::size_t columns) {
  py::array_t<T> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// The kind's enumerator doubles as its row index in the table of kinds, so the order of the
// enumerators and of the rows must stay the same.
std::string kindName(assimilation::ObservedKind kind) { return std::string(assimilation::kindRows()[kind].name); }

// The members' values of each kind ({kind name: [step][member]}) and their weights ("weights").
py::dict snapshotDict(const assimilation::Snapshot& s, const std::vector<assimilation::ObservedKind>& kinds,
                      std::size_t steps, std::size_t n) {
  py::dict d;
  // A kind without a matrix in the snapshot gets no key at all, unlike in bandsDict, where it
  // keeps its key with an empty array.
  for (std::size_t k = 0; k < kinds.size() && k < s.values.size(); ++k) {
    d[py::str(kindName(kinds[k]))] = matrix(s.values[k], steps, n);
  }
  d["weights"] = matrix(s.weights, steps, n);
  return d;
}

// The bands of each kind: {kind name: [step][mean, p05, p25, p50, p75, p95]}
// (of no step for a pass that did not run).
py::dict bandsDict(const std::vector<std::vector<Band>>& bands, const std::vector<assimilation::ObservedKind>& kinds) {
  py::dict d;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    // A kind past the end of the bands takes an empty vector, so every kind has a key and a reader
    // can look it up without testing first.
    d[py::str(kindName(kinds[k]))] = bandArray(k < bands.size() ? bands[k] : std::vector<Band>{});
  }
  return d;
}

}  // namespace

// An observation's kind as the bindings take it: its index in the table of kinds.
assimilation::ObservedKind kindOf(int kind) {
  // The sign is tested before the cast, because a negative int turned into std::size_t becomes a
  // huge number. With a table of 5 rows, 0 to 4 pass and 5 and -1 are refused.
  if (kind < 0 || static_cast<std::size_t>(kind) >= assimilation::kindRows().size()) {
    throw InputError("observations: no observation kind " + std::to_string(kind));
  }
  return static_cast<assimilation::ObservedKind>(kind);
}

// Checks the scale depth in double before narrowing it to the float the settings hold. Both
// optionsOf and the modelled_values binding go through here, so the engine and the stand-alone
// derivation accept the same range.
assimilation::KindSettings kindSettingsOf(double coverScaleDepth) {
  // The condition is written as what must hold and then negated, so a NaN, for which each
  // comparison is false, is refused too. 30 passes; 0 and infinity do not.
  if (!(std::isfinite(coverScaleDepth) && coverScaleDepth > 0.0 && coverScaleDepth <= 30.0)) {
    throw InputError(
        "cover_scale_depth: expected the scale depth of the snow depletion curve above 0 m and at most "
        "30 m, found " +
        std::to_string(coverScaleDepth));
  }
  assimilation::KindSettings settings;
  settings.coverScaleDepth = static_cast<float>(coverScaleDepth);
  return settings;
}

namespace {

// The members' values of a kind from their SWE (m) and snow densities (kg/m3),
// for a kind derived from the SWE alone (swe, depth, fsca).
std::vector<float> valuesFromSwe(assimilation::ObservedKind kind, const float* swe, const float* densities,
                                 std::size_t n, const assimilation::KindSettings& settings) {
  const assimilation::KindRow& row = assimilation::kindRows()[kind];
  // A kind that needs an output record must be turned away before the loop, since the loop hands
  // modelledValue an empty record.
  if (assimilation::needsRecord(row)) {
    throw InputError(std::string(row.name) + ": the members give their SWE alone here, not the " +
                     std::string(row.modelGives));
  }
  // One default record serves every member: the kinds that get this far take their value from the
  // SWE, the density and the settings.
  const OutputRecord none;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = assimilation::modelledValue(row, none, swe[i], densities[i], settings);
  return out;
}

}  // namespace

// Builds the forcing series from records in memory and, as a side effect, moves the start clock in
// the caller's base inputs. Call it once per base and before membersOf, whose member inputs are
// made from that same base: a second call would move the start again, and a later one would leave
// the members on the old start.
ForcingSeries seriesOf(RunInputs& base, const FloatArray& recordArray) {
  ForcingHeader& header = base.header;
  // The start moves by one dt for each skipped record, so a skipCount of 3 applies clockAfter
  // three times and 0 leaves the start alone. The header is a reference into base, and the series
  // copies it below with the start already moved.
  for (int n = 0; n < header.skipCount; ++n) header.start = clockAfter(header.start, header.dt);
  ForcingSeries series;
  series.fileName = base.names.forcingFile;
  series.header = base.header;
  series.skipped = base.header.skipCount;
  series.records = recordsOf(recordArray);
  // No lines: the records come from memory, and a refused one is named by its number.
  return series;
}

// Turns text cells into the engine's members: the cells become a MembersTable, parseMembers reads
// it, and each parsed member gives its own inputs on the shared base deck next to its
// perturbation. Members keep the order in which parseMembers gives them, and the results are later
// read by that index.
std::vector<assimilation::Member> membersOf(const RunInputs& base, const std::string& membersName,
                                            const std::vector<std::string>& columns,
                                            const std::vector<std::vector<std::string>>& cells) {
  MembersTable table;
  table.source = membersName;
  table.columns = columns;
  table.rows = cells;
  for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + 2);
  std::vector<assimilation::Member> members;
  for (const Member& member : parseMembers(table)) {
    // A member with a control of its own is refused, because the whole ensemble runs on the one
    // base deck.
    if (member.control)
      throw InputError(membersName + ": column control: an assimilation runs the members on one deck");
    members.push_back({memberInputs(base, member), member.perturbation});
  }
  return members;
}

// The same conversion for a table held as MemberColumns, which carries its own source name for the
// messages. The rule on the control column must stay the same in both overloads.
std::vector<assimilation::Member> membersOf(const RunInputs& base, const MemberColumns& table) {
  std::vector<assimilation::Member> members;
  for (const Member& member : parseMembers(table)) {
    if (member.control)
      throw InputError(table.source + ": column control: an assimilation runs the members on one deck");
    members.push_back({memberInputs(base, member), member.perturbation});
  }
  return members;
}

std::vector<std::pair<std::string, std::size_t>> warningPairs(const std::vector<assimilation::MemberWarning>& list) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& w : list) out.emplace_back(w.text, w.members);
  return out;
}

// Joins four parallel arrays into one observation per index, in the order given. That order
// matters to the caller, because the rows of the predicted matrix are counted by observation.
std::vector<assimilation::Observation> observationsOf(const std::vector<long long>& steps,
                                                      const std::vector<int>& kinds, const std::vector<double>& values,
                                                      const std::vector<double>& sds) {
  // The lengths are compared before any indexing, as the loop below runs on steps alone and reads
  // the other three arrays at the same index.
  if (steps.size() != kinds.size() || steps.size() != values.size() || steps.size() != sds.size()) {
    throw InputError("observations: steps, kinds, values and error standard deviations of different lengths");
  }
  std::vector<assimilation::Observation> observations;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    observations.push_back({steps[k], kindOf(kinds[k]), values[k], sds[k]});
  }
  return observations;
}

// Translates the Python settings into engine options. It leaves the stop and progress pointers
// alone; the callers set those afterwards when they were given a control.
assimilation::Options optionsOf(const std::string& method, double threshold, unsigned threads, std::uint64_t seed,
                                const std::vector<float>& jitter, bool openLoop,
                                const std::vector<long long>& evaluationSteps, double coverScaleDepth) {
  assimilation::Options options;
  // Names match exactly, case included. The open-loop method is a choice of its own, separate from
  // the openLoop flag, which asks for the open loop beside another method.
  if (method == "pf") {
    options.method = assimilation::Method::pf;
  } else if (method == "pbs") {
    options.method = assimilation::Method::pbs;
  } else if (method == "apbs") {
    options.method = assimilation::Method::apbs;
  } else if (method == "open-loop") {
    options.method = assimilation::Method::openLoop;
  } else {
    throw InputError("method: expected \"pf\", \"pbs\", \"apbs\" or \"es-mda\", found \"" + method + "\"");
  }
  options.threshold = threshold;
  options.threads = threads;
  options.seed = seed;
  // Copies as many entries as both sides have: a jitter of 2 values sets the first 2 and leaves
  // the rest at the defaults of Options, an empty one keeps all the defaults, and entries beyond
  // the engine's array are ignored.
  for (std::size_t v = 0; v < jitter.size() && v < options.jitter.size(); ++v) options.jitter[v] = jitter[v];
  options.openLoop = openLoop;
  options.evaluationSteps = evaluationSteps;
  options.kindSettings = kindSettingsOf(coverScaleDepth);
  return options;
}

// Converts the engine's result into Python objects, so the caller must hold the GIL. The
// evaluations and observations counts give the row counts of the flat matrices, and must be those
// of the run that made the result.
AssimilationOutcome outcomeOf(const assimilation::Result& r, const std::vector<assimilation::Member>& members,
                              std::size_t evaluations, std::size_t observations) {
  const std::size_t n = members.size();
  AssimilationOutcome out;
  // The array constructor reads n entries from the raw pointer, so the result must hold a weight
  // for each member. Given no owner object, it copies them, which is why the local vectors further
  // down may go out of scope.
  out.weights = py::array_t<double>(static_cast<py::ssize_t>(n), r.weights.data());
  std::vector<float> perturbations;
  // Appends the values member after member, which gives matrix the row-major layout it expects: a
  // row per member and a column per perturbed value.
  for (const Perturbation& p : r.perturbations)
    perturbations.insert(perturbations.end(), p.value.begin(), p.value.end());
  out.perturbations = matrix(perturbations, n, perturbedValueCount);
  // Widened to long long, so that the numpy dtype does not depend on the integer type the engine
  // uses.
  std::vector<long long> origin(r.origin.begin(), r.origin.end());
  out.origin = py::array_t<long long>(static_cast<py::ssize_t>(n), origin.data());
  out.ess = py::array_t<double>(static_cast<py::ssize_t>(r.ess.size()), r.ess.data());
  out.observationSteps =
      py::array_t<long long>(static_cast<py::ssize_t>(r.observationSteps.size()), r.observationSteps.data());
  // Going through vector<bool> makes Python see a list of True and False rather than numbers.
  out.resampled = py::cast(std::vector<bool>(r.resampled.begin(), r.resampled.end()));
  out.exponents = py::cast(r.exponents);
  std::vector<std::string> kindNames;
  for (const assimilation::ObservedKind k : r.kinds) kindNames.push_back(kindName(k));
  out.kinds = py::cast(kindNames);
  out.bands = bandsDict(r.bands, r.kinds);
  out.openBands = bandsDict(r.openBands, r.kinds);
  out.evaluation = snapshotDict(r.evaluation, r.kinds, evaluations, n);
  // Without an open loop its snapshot is empty, and the weights tell so: 0 rows then keep the
  // shape in step with the data. The predicted matrix below uses the same test on itself.
  out.openEvaluation = snapshotDict(r.openEvaluation, r.kinds, r.openEvaluation.weights.empty() ? 0 : evaluations, n);
  out.predicted = matrix(r.predicted, r.predicted.empty() ? 0 : observations, n);
  out.failures = py::cast(r.failures);
  out.openFailures = py::cast(r.openFailures);
  out.warnings = py::cast(warningPairs(r.warnings));
  out.collapsed = py::cast(r.collapsed);
  out.collapseMessage = py::cast(r.collapseMessage);
  out.memberSteps = py::cast(r.memberSteps);
  out.interrupted = py::cast(r.interrupted);
  out.posteriorSteps = py::cast(r.posteriorSteps);
  out.openLoopSteps = py::cast(r.openLoopSteps);
  out.lineageBreaks = py::cast(r.lineageBreaks);
  out.steppedMemberSteps = py::cast(r.steppedMemberSteps);
  // The densities come from the members' inputs, not from the result, and follow the member order
  // of the other arrays.
  std::vector<float> densities;
  for (const auto& m : members) densities.push_back(assimilation::memberSnowDensity(m));
  out.snowDensity = py::array_t<float>(static_cast<py::ssize_t>(n), densities.data());
  return out;
}

// The one table that ties each Python name to its field. The dict of resultDict, the read-only
// attributes, keys, lookup, membership tests and get all walk it, so a new field of
// AssimilationOutcome reaches Python by these routes once it has an entry here.
const std::vector<std::pair<const char*, py::object AssimilationOutcome::*>>& outcomeFields() {
  using O = AssimilationOutcome;
  // Built on the first call and kept for the life of the program, so the returned reference and
  // the names stay valid.
  static const std::vector<std::pair<const char*, py::object O::*>> fields{
      {"weights", &O::weights},
      {"perturbations", &O::perturbations},
      {"origin", &O::origin},
      {"ess", &O::ess},
      {"observation_steps", &O::observationSteps},
      {"resampled", &O::resampled},
      {"exponents", &O::exponents},
      {"kinds", &O::kinds},
      {"bands", &O::bands},
      {"open_bands", &O::openBands},
      {"evaluation", &O::evaluation},
      {"open_evaluation", &O::openEvaluation},
      {"predicted", &O::predicted},
      {"failures", &O::failures},
      {"open_failures", &O::openFailures},
      {"warnings", &O::warnings},
      {"collapsed", &O::collapsed},
      {"collapse_message", &O::collapseMessage},
      {"member_steps", &O::memberSteps},
      {"interrupted", &O::interrupted},
      {"posterior_steps", &O::posteriorSteps},
      {"open_loop_steps", &O::openLoopSteps},
      {"lineage_breaks", &O::lineageBreaks},
      {"stepped_member_steps", &O::steppedMemberSteps},
      {"snow_density", &O::snowDensity},
  };
  return fields;
}

// The result as a plain dict under the names of outcomeFields. The dict takes references to the
// objects outcomeOf made; the arrays are not copied again.
py::dict resultDict(const assimilation::Result& r, const std::vector<assimilation::Member>& members,
                    std::size_t evaluations, std::size_t observations) {
  const AssimilationOutcome outcome = outcomeOf(r, members, evaluations, observations);
  py::dict out;
  for (const auto& [name, field] : outcomeFields()) out[name] = outcome.*field;
  return out;
}

namespace {

// The observations of an assimilation, one entry per observation: its step
// (from 0), kind (index in the table of kinds), value and error standard deviation.
struct ObservationArrays {
  // The four vectors run in parallel; observationsOf tests that their lengths agree when a run
  // starts, not when a field is assigned.
  std::vector<long long> steps;
  std::vector<int> kinds;
  std::vector<double> values;
  std::vector<double> sds;
};

// How the engine assimilates: the method, the resampling threshold (a
// fraction of the members), threads (0 every core), the seed, the jitter's
// standard deviation of each perturbed value, whether the open loop runs
// too, the steps of the withheld observations, the depletion curve's scale depth (m).
struct AssimilationSettings {
  std::string method = "pf";
  double threshold = 0.5;
  unsigned threads = 0;
  std::uint64_t seed = 0;
  std::vector<float> jitter;
  bool openLoop = false;
  std::vector<long long> evaluationSteps;
  // Taken from the engine's own default, so that the two cannot drift apart.
  double coverScaleDepth = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth);
};

// Runs an assimilation from the bundled objects: inputs, series, members, observations and options
// are prepared under the GIL, the engine runs without it, and the outcome is built with it held
// again. Bad input throws before the engine starts wherever these preparations check it.
AssimilationOutcome assimilateMembers(const py::dict& inputValues, const FloatArray& recordArray,
                                      const MemberColumns& table, const ObservationArrays& given,
                                      const AssimilationSettings& settings, WorkControl* control) {
  RunInputs base = inputsFromDict(inputValues);
  // Must come before membersOf, as it moves the start clock in base.
  const ForcingSeries series = seriesOf(base, recordArray);
  const std::vector<assimilation::Member> members = membersOf(base, table);
  const std::vector<assimilation::Observation> observations =
      observationsOf(given.steps, given.kinds, given.values, given.sds);
  assimilation::Options options =
      optionsOf(settings.method, settings.threshold, settings.threads, settings.seed, settings.jitter,
                settings.openLoop, settings.evaluationSteps, settings.coverScaleDepth);
  // Python's None arrives as a null pointer and leaves the run without stop or progress. Otherwise
  // the engine gets pointers into the control, which must outlive the call.
  if (control != nullptr) {
    options.stop = &control->stop;
    options.stepsDone = &control->done;
    options.stepsTotal = &control->total;
    // passSteps reads the options, so they are complete by now; storing the total before the run
    // lets another thread show progress from the first step.
    control->total.store(assimilation::passSteps(series.records.size(), options));
  }
  assimilation::Result r;
  {
    // Lets other Python threads run, for instance one that polls the progress or sets the stop
    // flag. No Python object may be touched in this block. Its end takes the GIL back, also when
    // the engine throws, which outcomeOf needs; hence r is declared outside.
    py::gil_scoped_release release;
    r = assimilation::assimilate(series, members, observations, options);
  }
  return outcomeOf(r, members, settings.evaluationSteps.size(), observations.size());
}

// The same run with each setting as a separate argument, the members as text cells and a dict as
// the result. It keeps the order of steps of assimilateMembers, and a change to one belongs in the
// other.
py::dict assimilateBound(const py::dict& inputValues, const FloatArray& recordArray, const std::string& membersName,
                         const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& cells,
                         const std::vector<long long>& steps, const std::vector<int>& kinds,
                         const std::vector<double>& values, const std::vector<double>& sds, const std::string& method,
                         double threshold, unsigned threads, std::uint64_t seed, const std::vector<float>& jitter,
                         bool openLoop, const std::vector<long long>& evaluationSteps, WorkControl* control,
                         double coverScaleDepth) {
  RunInputs base = inputsFromDict(inputValues);
  const ForcingSeries series = seriesOf(base, recordArray);
  const std::vector<assimilation::Member> members = membersOf(base, membersName, columns, cells);
  const std::vector<assimilation::Observation> observations = observationsOf(steps, kinds, values, sds);
  assimilation::Options options =
      optionsOf(method, threshold, threads, seed, jitter, openLoop, evaluationSteps, coverScaleDepth);
  if (control != nullptr) {
    options.stop = &control->stop;
    options.stepsDone = &control->done;
    options.stepsTotal = &control->total;
    control->total.store(assimilation::passSteps(series.records.size(), options));
  }

  assimilation::Result r;
  {
    // Same scope as in assimilateMembers: the GIL must be back before resultDict creates Python
    // objects.
    py::gil_scoped_release release;
    r = assimilation::assimilate(series, members, observations, options);
  }
  return resultDict(r, members, evaluationSteps.size(), observations.size());
}

// Whether the deck can run with each value of a member: the problem of the
// first value the run refuses (named as a members table names it), "" when
// every value can run. The same checks as every member's run, through the
// one table of value domains.
std::string memberValueProblem(const py::dict& inputValues, const std::string& membersName,
                               const std::vector<std::string>& columns,
                               const std::vector<std::vector<std::string>>& cells) {
  RunInputs base = inputsFromDict(inputValues);
  MembersTable table;
  table.source = membersName;
  table.columns = columns;
  table.rows = cells;
  for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + 2);
  // Swallows the warnings, since only a refusal counts as a problem here.
  struct Quiet : WarningSink {
    void warning(std::string_view) override {}
  } quiet;
  ensemble::DiscardedConsole console;
  // The parsing stands outside the try, so an error in the table itself reaches the caller as an
  // exception, while a value refused on building a run comes back as text.
  for (const Member& member : parseMembers(table)) {
    try {
      // Constructing the Run is the whole check; it is dropped at once and no step is taken.
      const Run run(memberInputs(base, member), RunSinks{nullptr, &console, &quiet});
    } catch (const InputError& error) {
      return error.what();
    }
  }
  return {};
}

// The same check for a table held as MemberColumns; it stops at the first member refused, so later
// problems show only after that one is mended.
std::string memberValueProblemOf(const py::dict& inputValues, const MemberColumns& table) {
  RunInputs base = inputsFromDict(inputValues);
  struct Quiet : WarningSink {
    void warning(std::string_view) override {}
  } quiet;
  ensemble::DiscardedConsole console;
  for (const Member& member : parseMembers(table)) {
    try {
      const Run run(memberInputs(base, member), RunSinks{nullptr, &console, &quiet});
    } catch (const InputError& error) {
      return error.what();
    }
  }
  return {};
}

}  // namespace

void bindAssimilate(py::module_& m) {
  // The list fields convert to and from Python by copy: appending to obs.steps changes a temporary
  // list, so Python code has to assign a whole list to change a field.
  py::class_<ObservationArrays>(m, "Observations",
                                "The observations of an assimilation: steps (from 0), kinds (index in "
                                "assimilation_kinds), values and error standard deviations, one entry each.")
      .def(py::init<>())
      .def(py::init([](std::vector<long long> steps, std::vector<int> kinds, std::vector<double> values,
                       std::vector<double> sds) {
             return ObservationArrays{std::move(steps), std::move(kinds), std::move(values), std::move(sds)};
           }),
           py::arg("steps"), py::arg("kinds"), py::arg("values"), py::arg("sds"))
      .def_readwrite("steps", &ObservationArrays::steps)
      .def_readwrite("kinds", &ObservationArrays::kinds)
      .def_readwrite("values", &ObservationArrays::values)
      .def_readwrite("sds", &ObservationArrays::sds);
  // Every field has a default, so Python creates the object empty and sets what differs. As above,
  // the list fields must be assigned whole.
  py::class_<AssimilationSettings>(m, "AssimilationSettings",
                                   "How the engine assimilates: method, threshold, threads, seed, jitter, open_loop, "
                                   "evaluation_steps, cover_scale_depth.")
      .def(py::init<>())
      .def_readwrite("method", &AssimilationSettings::method)
      .def_readwrite("threshold", &AssimilationSettings::threshold)
      .def_readwrite("threads", &AssimilationSettings::threads)
      .def_readwrite("seed", &AssimilationSettings::seed)
      .def_readwrite("jitter", &AssimilationSettings::jitter)
      .def_readwrite("open_loop", &AssimilationSettings::openLoop)
      .def_readwrite("evaluation_steps", &AssimilationSettings::evaluationSteps)
      .def_readwrite("cover_scale_depth", &AssimilationSettings::coverScaleDepth);
  auto outcome = py::class_<AssimilationOutcome>(
      m, "AssimilationOutcome",
      "What the engine gives back: the bands, weights, ESS, the members' constants and failures, the open loop's "
      "predictions, ... one named field each; read also by name (outcome[\"weights\"], keys()), as the result of "
      "a cluster's session, a dict of the same names, is read.");
  // Adds one read-only attribute per entry of the table, so attributes and keys share their names.
  for (const auto& [name, field] : outcomeFields()) outcome.def_readonly(name, field);
  outcome
      .def("keys",
           [](const AssimilationOutcome&) {
             // Gives the names in table order. Having both keys and item lookup also lets Python's
             // dict(outcome) turn the outcome into a plain dict.
             std::vector<std::string> names;
             for (const auto& entry : outcomeFields()) names.emplace_back(entry.first);
             return names;
           })
      .def("__getitem__",
           [](const AssimilationOutcome& o, const std::string& key) {
             // Compares std::string with a C string, so by content. A linear search is enough for
             // a table this short.
             for (const auto& [name, field] : outcomeFields()) {
               if (key == name) return o.*field;
             }
             // Raises KeyError, as a dict would, so code that reads either form can handle a
             // missing name the same way.
             throw py::key_error(key);
           })
      .def("__contains__",
           [](const AssimilationOutcome&, const std::string& key) {
             for (const auto& entry : outcomeFields()) {
               if (key == entry.first) return true;
             }
             return false;
           })
      .def(
          "get",
          [](const AssimilationOutcome& o, const std::string& key, const py::object& otherwise) {
            // Both return statements yield a py::object, which the lambda's deduced return type
            // requires.
            for (const auto& [name, field] : outcomeFields()) {
              if (key == name) return o.*field;
            }
            return otherwise;
          },
          py::arg("key"), py::arg("default") = py::none());
  // Two overloads share this name. pybind11 tries them in order of registration and picks by the
  // arguments: a MemberColumns as members fits this one, loose columns and cells fit the one
  // registered below.
  m.def("assimilate", &assimilateMembers, py::arg("inputs"), py::arg("records"), py::arg("members"),
        py::arg("observations"), py::arg("settings"), py::arg("control") = nullptr);
  m.def("member_value_problem", &memberValueProblemOf, py::arg("inputs"), py::arg("members"));
  m.def("member_value_problem", &memberValueProblem, py::arg("inputs"), py::arg("members_name"), py::arg("columns"),
        py::arg("cells"));
  m.def("assimilate", &assimilateBound, py::arg("inputs"), py::arg("records"), py::arg("members_name"),
        py::arg("columns"), py::arg("cells"), py::arg("steps"), py::arg("kinds"), py::arg("values"), py::arg("sds"),
        py::arg("method"), py::arg("threshold"), py::arg("threads"), py::arg("seed"), py::arg("jitter"),
        py::arg("open_loop"), py::arg("evaluation_steps"), py::arg("control") = nullptr,
        py::arg("cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth));
  // The table of kinds an assimilation observes, one dict per row in the
  // table's order (an observation's kind is its index here).
  py::list kindTable;
  // In the row, column counts from 1, so a column of 1 reads outputColumns[0]; it is used as an
  // index just for kinds that read an output column.
  for (const assimilation::KindRow& row : assimilation::kindRows()) {
    py::dict d;
    d["name"] = std::string(row.name);
    d["description"] = std::string(row.quantity->description);
    d["unit"] = std::string(row.quantity->unit);
    d["lowest"] = row.quantity->lowest;
    d["highest"] = row.quantity->highest;
    d["model"] = std::string(row.modelGives);
    d["absolute_error"] = row.absoluteError;
    d["relative_error"] = row.relativeError;
    d["score_scale"] = row.scoreScale;
    d["score_unit"] = std::string(row.scoreUnit);
    // Tells Python which kinds modelled_values refuses: those where this is true.
    d["needs_record"] = assimilation::needsRecord(row);
    d["standard_name"] = std::string(row.standardName);
    // The header of the output column it reads ("Ts(C)"), "" for a value derived from SWE.
    d["column"] = row.model == assimilation::ModelValue::outputColumn
                      ? std::string(outputColumns[static_cast<std::size_t>(row.column - 1)].header)
                      : std::string();
    kindTable.append(d);
  }
  m.attr("assimilation_kinds") = kindTable;
  m.attr("default_cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth);
  m.def(
      "modelled_values",
      [](int kind, const py::array_t<float, py::array::c_style | py::array::forcecast>& swe,
         const py::array_t<float, py::array::c_style | py::array::forcecast>& densities, double coverScaleDepth) {
        // Both arrays arrive as contiguous floats, converted if need be, so their data can be read
        // through plain pointers. The sizes must agree first, because valuesFromSwe reads both up
        // to the size of swe.
        if (swe.size() != densities.size()) throw InputError("modelled_values: expected a density per member");
        const std::vector<float> out =
            valuesFromSwe(kindOf(kind), swe.data(), densities.data(), static_cast<std::size_t>(swe.size()),
                          kindSettingsOf(coverScaleDepth));
        return py::array_t<float>(static_cast<py::ssize_t>(out.size()), out.data());
      },
      py::arg("kind"), py::arg("swe"), py::arg("densities"),
      py::arg("cover_scale_depth") = static_cast<double>(assimilation::KindSettings{}.coverScaleDepth),
      "The members' values of a kind derived from the SWE (swe, depth, fsca), from their SWE (m) and snow "
      "densities (kg/m3), as the engine derives them.");
  py::list names;
  py::list table;
  // Fills the list of names and the table in one pass, so entry i of both describes the same
  // perturbed value.
  for (const auto& info : perturbedValues) {
    names.append(std::string(info.name));
    py::dict row;
    row["name"] = std::string(info.name);
    row["forcing"] = std::string(info.forcingName);
    // The logit test comes first and wins over the factor flag; what is neither is an offset.
    row["kind"] = info.logit() ? "logit" : (info.factor ? "factor" : "offset");
    row["applies"] = info.input != nullptr ? "inputs" : "record";
    // The bounds are read for a logit value alone; the others get NaN in low and high, which
    // Python must test with isnan, as NaN equals nothing, itself included.
    row["low"] = info.logit() ? static_cast<double>(info.bounds->lowest) : std::nan("");
    row["high"] = info.logit() ? static_cast<double>(info.bounds->highest) : std::nan("");
    row["unit"] = std::string(info.unit);
    row["default_sd"] = info.defaultSd;
    table.append(row);
  }
  m.attr("perturbed_values") = names;
  m.attr("perturbation_table") = table;
  bindAssimilateSession(m);
}

}  // namespace pointsnow::python
