// pointsnow._core: the compiled part of the Python package. Decks are read,
// runs made, decks and forcing files written by the model's own C++ code;
// the Python side only arranges the calls. Every run releases the
// interpreter lock, so Python threads can run several decks at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/common/number_format.hpp"
#include "model/physics/vapour_pressure.hpp"
#include "model/run/command_line.hpp"
#include "model/run/free_format.hpp"
#include "pointsnow/deck.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/files.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/session.hpp"
#include "pointsnow/state.hpp"
#include "python/src/core_assimilate.hpp"
#include "python/src/core_control.hpp"
#include "python/src/core_ensemble.hpp"
#include "python/src/core_forcing.hpp"
#include "python/src/core_inputs.hpp"
#include "python/src/core_observations.hpp"
#include "python/src/core_parts.hpp"
#include "python/src/core_sites.hpp"
#include "python/src/core_outputs.hpp"
#include "support/quoted_text.hpp"
#include "tools/common/calendar.hpp"

namespace py = pybind11;

namespace pointsnow::python {

namespace {

// Nanoseconds since 1970-01-01 00:00 of a clock time (the hour rounded to the
// second), or false outside what a pandas time holds (years 1678 to 2261). A
// day past the end of its month runs on into the next months, as the clock's.
bool clockNanoseconds(int year, int month, int day, float hour, long long& ns) {
  constexpr long long nanosecondsPerSecond = 1000000000LL;
  constexpr long long secondsPerDay = 86400LL;
  constexpr double secondsPerHour = 3600.0;
  if (year < 1678 || year > 2261 || month < 1 || month > 12) return false;
  const long days = tools::daysFromCivil({year, month, 1}) + (day - 1);
  const long long seconds =
      static_cast<long long>(days) * secondsPerDay + std::llround(static_cast<double>(hour) * secondsPerHour);
  ns = seconds * nanosecondsPerSecond;
  return true;
}

// The output record of every step, written into a float32 array of n x 67
// allocated before the run, with the end time of each step: no Python object
// is touched while the model runs.
class ArraySink : public RecordSink {
 public:
  ArraySink(float* rows, long long* times, std::size_t capacity) : rows_(rows), times_(times), capacity_(capacity) {}
  void record(const OutputRecord& r) override {
    if (count_ == capacity_) return;
    float* row = rows_ + count_ * outputColumnCount;
    row[0] = static_cast<float>(r.year);
    row[1] = static_cast<float>(r.month);
    row[2] = static_cast<float>(r.day);
    std::memcpy(row + 3, r.reals.data(), sizeof(float) * r.reals.size());
    if (!clockNanoseconds(r.year, r.month, r.day, r.hour(), times_[count_])) timesKnown_ = false;
    ++count_;
  }
  std::size_t count() const { return count_; }
  bool timesKnown() const { return timesKnown_; }

 private:
  float* rows_;
  long long* times_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  bool timesKnown_ = true;
};

class LineSink : public ConsoleSink {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Where the records came from, for the message of a refused record.
struct RecordSource {
  std::string fileName;
  int skipped = 0;
  std::vector<int> lines;    // empty: the records are not those of a file
  bool acceptUnits = false;  // run a forcing wrong in most records as it is
  // The records are the rows of a table (a DataFrame) named `fileName`, its
  // columns' units as labelled (RecordOrigin::table).
  std::optional<std::vector<std::string>> tableUnits;
};

// The run's warnings about values possible but seldom, for Python's warnings.
struct WarningLines : WarningSink {
  void warning(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

struct RunOutcome {
  std::size_t rows = 0;
  std::string errorKind;  // "", "input", "stopped"
  std::string message;
  std::string reason;  // the model's reason for a stop
  int status = 0;
  float massError = 0.0f;
  std::string state;
  bool interrupted = false;  // a stop request ended the run after its last whole step
};

// A run of the records, as pointsnow runs a deck: from the header's start
// advanced over the skipped records, or from a saved state.
RunOutcome runRecords(RunInputs inputs, const std::vector<ForcingRecord>& records,
                      const std::optional<std::string>& startState, bool finish, const RecordSource& source,
                      ArraySink& sink, LineSink& console, WarningLines& warnings, const WorkControl* control) {
  RunOutcome outcome;
  try {
    std::optional<StartState> start;
    if (startState) start = StartState::of(parseState(*startState, "start_state"));
    ForcingSource forcing = ForcingSource::fromRecords(records, {source.fileName, source.skipped, source.lines, {}});
    if (source.tableUnits) {
      forcing.table = RecordTable{source.fileName, *source.tableUnits};
      inputs.names.forcingFile = source.fileName;  // the run's own messages name the table too
    }
    forcing.acceptUnits = source.acceptUnits;
    RunSession session(std::move(inputs), std::move(forcing), std::move(start));
    session.start({&console, &sink, "", &warnings});
    while (true) {
      if (control != nullptr && control->stopRequested()) {
        // The run so far is that of the records before this one.
        outcome.interrupted = true;
        break;
      }
      if (!session.step()) break;
    }
    outcome.massError = finish ? session.finish() : session.run().massBalanceError();
    outcome.state = stateText(session.run().save());
  } catch (const RunStopped& stop) {
    outcome.errorKind = "stopped";
    outcome.reason = stop.what();
    outcome.status = exitModelStopped;  // pointsnow's exit status for a stopped run
    // pointsnow's message for a stop is the model's own console line.
    outcome.message = console.lines.empty() ? outcome.reason : console.lines.back().substr(1);
  } catch (const InputError& error) {
    outcome.errorKind = "input";
    outcome.message = error.what();
  } catch (const OutputError& error) {
    outcome.errorKind = "output";
    outcome.message = error.what();
  }
  outcome.rows = sink.count();
  return outcome;
}

py::dict runDeck(const py::dict& inputValues, const FloatArray& recordArray, std::optional<std::string> startState,
                 bool finish, std::string sourceFile, int skipped, const py::array_t<int>& lineArray,
                 WorkControl* control, bool acceptUnits, std::optional<std::vector<std::string>> tableUnits) {
  std::vector<int> lines(lineArray.data(), lineArray.data() + lineArray.size());
  const RunInputs inputs = inputsFromDict(inputValues);
  const std::vector<ForcingRecord> records = recordsOf(recordArray);
  py::array_t<float> output({static_cast<py::ssize_t>(records.size()), static_cast<py::ssize_t>(outputColumnCount)});
  py::array_t<long long> times(static_cast<py::ssize_t>(records.size()));
  ArraySink sink(output.mutable_data(), times.mutable_data(), records.size());
  LineSink console;
  WarningLines warnings;
  RecordSource source{std::move(sourceFile), skipped, std::move(lines), acceptUnits, std::move(tableUnits)};
  RunOutcome outcome;
  {
    py::gil_scoped_release release;
    outcome = runRecords(inputs, records, startState, finish, source, sink, console, warnings, control);
  }
  py::dict result;
  py::object rows = output;
  py::object ends = times;
  if (outcome.rows < records.size()) {
    rows = output[py::slice(0, static_cast<py::ssize_t>(outcome.rows), 1)];
    ends = times[py::slice(0, static_cast<py::ssize_t>(outcome.rows), 1)];
  }
  result["output"] = rows;
  result["times"] = sink.timesKnown() ? ends : py::none();
  result["console"] = console.lines;
  result["warnings"] = warnings.lines;
  result["error"] = outcome.errorKind;
  result["message"] = outcome.message;
  result["reason"] = outcome.reason;
  result["status"] = outcome.status;
  result["mass_balance_error"] = outcome.massError;
  result["state"] = outcome.state;
  result["interrupted"] = outcome.interrupted;
  return result;
}

class NoRecords : public RecordSink {
 public:
  void record(const OutputRecord&) override {}
};

// The start-up of a run of the records, as `run` makes it, without any step:
// an InputError for what the run refuses before its first step (a forcing
// wrong in most records, unless `acceptUnits`; the run's own start-up checks).
void checkRunStart(const py::dict& inputValues, const FloatArray& recordArray, std::string sourceFile, int skipped,
                   const py::array_t<int>& lineArray, bool acceptUnits) {
  const std::vector<int> lines(lineArray.data(), lineArray.data() + lineArray.size());
  const RunInputs inputs = inputsFromDict(inputValues);
  const std::vector<ForcingRecord> records = recordsOf(recordArray);
  py::gil_scoped_release release;
  ForcingSource forcing = ForcingSource::fromRecords(records, {std::move(sourceFile), skipped, lines, {}});
  forcing.acceptUnits = acceptUnits;
  RunSession session(inputs, std::move(forcing));
  LineSink console;
  NoRecords none;
  WarningLines warnings;
  session.start({&console, &none, "", &warnings});
}

// The deck of a control file; relative names from the control file's folder.
py::dict readDeckValues(const std::string& controlFile) {
  Deck deck;
  ForcingSeries series;
  std::vector<std::vector<float>> skippedRecords;
  {
    py::gil_scoped_release release;
    deck = readDeck(controlFile, RelativeNames::fromControlFolder);
    series = readForcingSeries(deck.files.forcing);
    skippedRecords = readSkippedRecords(deck.files.forcing, series.header);
  }
  // The header as the file gives it (the series' start is advanced past the skipped records).
  py::dict values = dictFromInputs(deck.inputs);
  values["files"] = py::dict(py::arg("control") = deck.files.control, py::arg("forcing") = deck.files.forcing,
                             py::arg("output") = deck.files.output, py::arg("param") = deck.files.param,
                             py::arg("site") = deck.files.site, py::arg("transmission") = deck.files.transmission);
  values["records"] = arrayOf(series.records);
  values["lines"] = series.lines;
  values["skipped"] = series.skipped;
  values["skipped_records"] = skippedRecords;
  values["forcing_error"] = series.error;
  return values;
}

// The header and records of a forcing file.
py::dict readForcingValues(const std::string& forcingFile) {
  ForcingSeries series;
  {
    py::gil_scoped_release release;
    series = readForcingSeries(forcingFile);
  }
  RunInputs inputs;
  inputs.header = series.header;
  py::dict values;
  values["header"] = dictFromInputs(inputs)["header"];
  values["records"] = arrayOf(series.records);
  values["lines"] = series.lines;
  values["error"] = series.error;
  return values;
}

// The start time of each of `count` steps after `skip` skipped ones: the
// model's clock, which carries its hour as a 4-byte float.
py::tuple stepTimes(int year, int month, int day, float hour, float dt, int skip, std::size_t count) {
  ClockTime time{year, month, day, hour};
  for (int n = 0; n < skip; ++n) time = clockAfter(time, dt);
  py::array_t<int> years(static_cast<py::ssize_t>(count)), months(static_cast<py::ssize_t>(count)),
      days(static_cast<py::ssize_t>(count));
  py::array_t<float> hours(static_cast<py::ssize_t>(count));
  int* y = years.mutable_data();
  int* m = months.mutable_data();
  int* d = days.mutable_data();
  float* h = hours.mutable_data();
  for (std::size_t i = 0; i < count; ++i) {
    y[i] = time.year;
    m[i] = time.month;
    d[i] = time.day;
    h[i] = time.hour;
    time = clockAfter(time, dt);
  }
  return py::make_tuple(years, months, days, hours);
}

py::dict stateFields(const std::string& text, const std::string& name) {
  const SavedState s = parseState(text, name);
  py::dict d;
  d["dt"] = s.dt;
  d["conductionMethod"] = s.conductionMethod;
  d["groundHeatOption"] = s.groundHeatOption;
  d["radiationOption"] = s.radiationOption;
  d["conserveMass"] = s.conserveMass;
  d["year"] = s.clock.year;
  d["month"] = s.clock.month;
  d["day"] = s.clock.day;
  d["hour"] = s.clock.hour;
  d["steps"] = s.steps;
  d["Ub"] = s.state.Ub;
  d["SWE"] = s.state.SWE;
  d["tausn"] = s.state.tausn;
  d["SWEc"] = s.state.SWEc;
  d["refDep"] = s.state.refDep;
  d["totRefDep"] = s.state.totRefDep;
  d["cumP"] = s.totals.cumP;
  d["cumE"] = s.totals.cumE;
  d["cumEc"] = s.totals.cumEc;
  d["cumMelt"] = s.totals.cumMelt;
  d["MassError"] = s.MassError;
  return d;
}

// The best of `repeats` wall times (s) of the run object alone on the
// records, its records kept in a vector, for the benchmark of the binding.
double timeRunObject(const py::dict& inputValues, const FloatArray& recordArray, int repeats) {
  RunInputs inputs = inputsFromDict(inputValues);
  for (int n = 0; n < inputs.header.skipCount; ++n)
    inputs.header.start = clockAfter(inputs.header.start, inputs.header.dt);
  const std::vector<ForcingRecord> records = recordsOf(recordArray);
  py::gil_scoped_release release;
  class Keep : public RecordSink {
   public:
    void record(const OutputRecord& r) override { kept.push_back(r); }
    std::vector<OutputRecord> kept;
  };
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    Keep keep;
    keep.kept.reserve(records.size());
    LineSink console;
    Run run(inputs, {&keep, &console});
    run.steps(records);
    run.finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void translate(const char* name, const char* message) {
  py::object cls = py::module_::import("pointsnow._errors").attr(name);
  PyErr_SetString(cls.ptr(), message);
}

}  // namespace

}  // namespace pointsnow::python

PYBIND11_MODULE(_core, m) {
  using namespace pointsnow;
  using namespace pointsnow::python;
  m.doc() = "The compiled core of pointsnow: decks, runs and file formats of the C++ model.";
  m.attr("__version__") = POINTSNOW_VERSION;  // the version the programs print with --version

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const InputError& e) {
      translate("InputError", e.what());
    } catch (const OutputError& e) {
      translate("OutputError", e.what());
    } catch (const RunStopped& e) {
      translate("ModelStopped", e.what());
    } catch (const py::cast_error& e) {
      // A value of the inputs the extension cannot take (an integer beyond 4
      // bytes, a text for a number): bad input, as the readers report it.
      translate("InputError", (std::string("a value of the inputs is not of its kind: ") + e.what()).c_str());
    }
  });

  m.def("read_deck", &readDeckValues, py::arg("control_file"));
  m.def("read_forcing", &readForcingValues, py::arg("forcing_file"));
  m.def("run", &runDeck, py::arg("inputs"), py::arg("records"), py::arg("start_state"), py::arg("finish"),
        py::arg("source_file"), py::arg("skipped"), py::arg("lines"), py::arg("control") = nullptr,
        py::arg("accept_units") = false, py::arg("table_units") = py::none());
  m.def("check_run_start", &checkRunStart, py::arg("inputs"), py::arg("records"), py::arg("source_file"),
        py::arg("skipped"), py::arg("lines"), py::arg("accept_units") = false,
        "Raises InputError for what a run of the records refuses before its first step (a forcing wrong in most "
        "records unless accept_units).");
  m.def("step_times", &stepTimes);
  m.def("time_run_object", &timeRunObject, py::arg("inputs"), py::arg("records"), py::arg("repeats"));
  m.def("read_real", &readReal, py::arg("text"));
  m.def("read_double", &readDouble, py::arg("text"));
  m.def(
      "printable_message", [](const std::string& message) { return printableMessage(message); }, py::arg("message"),
      "The message with every byte that is not printable ASCII as \\xNN, as every program prints its messages.");
  m.def("read_integer", &readInteger, py::arg("text"));
  m.def(
      "real_text", [](float value) { return realText(value); }, py::arg("value"));
  m.def("state_fields", &stateFields, py::arg("text"), py::arg("name"));
  m.def("read_state_file", [](const std::string& file) { return stateText(readStateFile(file)); });
  m.def("write_state_file",
        [](const std::string& text, const std::string& file) { writeStateFile(parseState(text, "state"), file); });
  m.def("deck_texts", &deckTexts, py::arg("inputs"), py::arg("records"), py::arg("skipped_records"));
  m.def("write_files", &writeFiles, py::arg("files"), py::arg("inputs"));
  m.def(
      "refuse_outputs_over_inputs",
      [](const std::vector<std::pair<std::string, std::string>>& outputs,
         const std::vector<std::pair<std::string, std::string>>& inputs) {
        const auto roles = [](const std::vector<std::pair<std::string, std::string>>& files) {
          std::vector<FileRole> out;
          for (const auto& [role, name] : files) out.push_back({role, name});
          return out;
        };
        refuseOutputsOverInputs(roles(outputs), roles(inputs));
      },
      py::arg("outputs"), py::arg("inputs"),
      "Raises OutputError when an output (role, path) is one of the inputs or an output before it.");
  m.def("relative_humidity", &relativeHumidity);
  m.def(
      "svp", [](float T) { return svp(T); }, py::arg("T"),
      "The model's saturation vapour pressure (Pa) at T (C): over water at or above 0, over ice below.");
  m.def(
      "svp_water", [](float T) { return svpWater(T); }, py::arg("T"),
      "The model's saturation vapour pressure over water (Pa) at T (C), at every temperature: the one a "
      "relative humidity is taken against.");
  m.def("convert_hourly", &convertHourly);
  bindEnsemble(m);
  bindWorkControl(m);
  bindAssimilate(m);
  bindSites(m);
  bindObservations(m);
  bindForcing(m);
  bindOutputs(m);

  py::list params, site, forcing, columns, headers;
  for (const auto& f : modelParamTable)
    params.append(py::make_tuple(std::string(f.name), std::string(f.meaning), std::string(f.unit)));
  for (const auto& f : siteVarTable)
    site.append(py::make_tuple(std::string(f.name), std::string(f.meaning), std::string(f.unit)));
  for (const auto& f : forcingFields) forcing.append(py::make_tuple(std::string(f.name), std::string(f.unit)));
  for (const auto& c : outputColumns)
    columns.append(
        py::make_tuple(std::string(c.header), std::string(c.name), std::string(c.unit), std::string(c.longName)));
  for (const auto& h : headerNames) headers.append(h);
  m.attr("param_table") = params;
  m.attr("site_table") = site;
  m.attr("forcing_fields") = forcing;
  m.attr("output_columns") = columns;
  m.attr("header_names") = headers;
  m.attr("state_format_version") = stateFormatVersion;
}
