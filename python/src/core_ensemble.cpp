// The ensemble runner bound for Python: a base deck in memory (its forcing
// records from Python, shared by every member), a members table of text cells
// as a members file holds them, daily observations; the summary rows as the
// CSV text pointsnow-ensemble writes or as typed columns of the same values.
#include "python/src/core_ensemble.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ensemble/summary_cells.hpp"
#include "pointsnow/ensemble.hpp"
#include "python/src/core_inputs.hpp"
#include "support/number_grammar.hpp"

namespace pointsnow::python {

namespace {

// None and an empty list both give an empty vector here, so the result cannot tell them apart. The
// caller keeps that difference by asking the optional itself.
std::vector<ObservedDay> observedDays(const std::optional<std::vector<std::tuple<int, int, int, double>>>& days) {
  std::vector<ObservedDay> out;
  if (!days) return out;
  for (const auto& [year, month, day, swe] : *days) out.push_back({year, month, day, swe});
  return out;
}

// The double a reader of the summary file gets for a cell: the one nearest to
// its text (a 4-byte float's shortest text reads back to a double of its own:
// "0.1" is 0.1, not 0.100000001490116), NaN for an empty cell.
double cellReal(const std::string& cell) {
  // from_chars leaves its target untouched when nothing can be read, so starting from NaN is what
  // makes an empty cell NaN. It also ignores the locale, so a decimal point is read the same
  // everywhere.
  double out = std::numeric_limits<double>::quiet_NaN();
  std::from_chars(cell.data(), cell.data() + cell.size(), out);
  return out;
}

// The summary as columns of the cells the summary file holds: text columns as
// lists of str ("" for an empty cell), steps as int64, the other numbers as
// float64 read from their cells (NaN for an empty cell).
py::dict summaryColumns(const EnsembleSummary& summary) {
  const std::vector<std::string_view> names = ensemble::summaryColumnNames(summary.withObserved);
  const auto n = static_cast<py::ssize_t>(summary.rows.size());
  // These names have to match those of summaryColumnNames. A text column left out of this list
  // would be read as a number without an error: a date cell "2020-03-01" would become 2020.
  const auto isText = [](std::string_view name) {
    return name == "member" || name == "status" || name == "message" || name == "peak_date" || name == "melt_out_date";
  };
  // texts and reals both have one slot per column, so that the index k means the same column in
  // names, cells, texts and reals. The slot of the other kind stays empty: a text column gets an
  // array of length 0.
  std::vector<std::vector<std::string>> texts(names.size());
  std::vector<py::array_t<double>> reals;
  for (std::size_t k = 0; k < names.size(); ++k) reals.emplace_back(isText(names[k]) ? 0 : n);
  py::array_t<long long> steps(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const MemberSummary& row = summary.rows[static_cast<std::size_t>(i)];
    std::vector<std::string> cells = ensemble::summaryCells(row, summary.withObserved);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (isText(names[k])) {
        // The cells are built anew for each row and each is used once, so a text can be moved out
        // instead of copied.
        texts[k].push_back(std::move(cells[k]));
      } else {
        reals[k].mutable_at(i) = cellReal(cells[k]);
      }
    }
    // The step count comes from the row itself and not from its cell, so it reaches Python as a
    // whole number and not as a float.
    steps.mutable_at(i) = row.steps;
  }
  py::dict out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // A string_view need not end in a null character, so the name is built from its pointer and
    // length.
    const py::str name(names[k].data(), names[k].size());
    if (isText(names[k])) {
      out[name] = texts[k];
    } else if (names[k] == "steps") {
      out[name] = steps;
    } else {
      out[name] = reals[k];
    }
  }
  return out;
}

}  // namespace

namespace {

// The runs of the members (read from their table in `read`, without the interpreter lock) on the base deck.
template <typename ReadMembers>
EnsembleSummary runMembers(const py::dict& inputValues, const FloatArray& recordArray, const EnsembleSource& source,
                           const ReadMembers& read, unsigned threads,
                           const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                           WorkControl* control) {
  // What needs Python objects, the inputs dict and the record array, is turned into C++ data here,
  // before the interpreter lock is released further down.
  SharedDeck base;
  base.inputs = inputsFromDict(inputValues);
  // The header as the file gives it: each member's session skips.
  auto series = std::make_shared<ForcingSeries>();
  series->fileName = source.forcingFile.empty() ? base.inputs.names.forcingFile : source.forcingFile;
  series->header = base.inputs.header;
  series->skipped = base.inputs.header.skipCount;
  series->records = recordsOf(recordArray);
  series->lines = source.lines;
  // A list of lines that does not match the records is dropped whole, not padded: 3 lines for 5
  // records become five zeros. After this, lines and records can be indexed together.
  if (series->lines.size() != series->records.size()) series->lines.assign(series->records.size(), 0);
  series->error = source.forcingError;
  base.forcing = series;
  base.files.forcing = series->fileName;

  // The options below hold a pointer to this vector, so it has to outlive runEnsemble and is
  // declared outside the block that releases the lock.
  const std::vector<ObservedDay> days = observedDays(observed);
  const bool conserveMass = base.inputs.options.conserveMass;
  EnsembleSummary summary;
  // Decided by whether days were given, not by how many: an empty list still puts the observed
  // columns in the table, and None leaves them out.
  summary.withObserved = observed.has_value();
  {
    // From here to the end of the block no Python object may be touched, and that includes what
    // `read` does: both callers pass one that works on C++ tables. If something throws, leaving
    // the block takes the lock back before the exception reaches Python.
    py::gil_scoped_release release;
    std::vector<Member> members = read();
    ForcingCache cache;
    // The series in memory is put in the cache before the members' decks are loaded, so the loader
    // is handed a cache that already holds it.
    cache.add(series);
    loadMemberDecks(members, cache);
    EnsembleOptions options;
    options.threads = threads;
    options.conserveMass = conserveMass;
    options.acceptUnits = source.acceptUnits;
    options.observed = observed ? &days : nullptr;
    // Without a control the run cannot be stopped from Python and reports no progress.
    if (control != nullptr) {
      options.stop = &control->stop;
      options.stopRuns = &control->stop;  // a member running ends at its next record
      // Stored after the members are read and their decks loaded, so a waiting thread sees a total
      // of 0 during that time and has to take it as not known yet.
      control->total.store(members.size());
      // The callback stores into an atomic and touches nothing of Python, so it can run without
      // the interpreter lock. Its second argument is ignored because the total was stored above.
      options.progress = [control](std::size_t done, std::size_t) { control->done.store(done); };
    }
    summary.rows = runEnsemble(base, members, options);
  }
  return summary;
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// Appends a column of numbers, with an optional flag per value. The array type converts other
// number types to double and makes the data contiguous, which the copy by pointer range relies on.
// Both checks come before the push_back, so a refused column leaves the table as it was. The
// length is not compared with that of the other columns here.
void addNumbers(MemberColumns& table, const std::string& name, const DoubleArray& values,
                const std::optional<BoolArray>& given) {
  if (values.ndim() != 1) throw InputError(table.source + ": column " + name + ": expected one value per member");
  MemberColumn column;
  column.name = name;
  column.isNumbers = true;
  column.numbers.assign(values.data(), values.data() + values.size());
  if (given) {
    if (given->ndim() != 1 || given->size() != values.size()) {
      throw InputError(table.source + ": column " + name + ": expected one flag per value");
    }
    // Without flags `given` stays empty, which is how a column that has none differs from one
    // whose flags are all False.
    column.given.assign(given->data(), given->data() + given->size());
  }
  table.columns.push_back(std::move(column));
}

}  // namespace

// Builds the table of text cells, then hands runMembers a closure that parses it. The parsing thus
// happens without the interpreter lock, and an error in the table comes up only after the base
// deck has been read. The closure refers to the local table, which lives until runMembers returns.
EnsembleSummary runEnsembleSummary(const py::dict& inputValues, const FloatArray& recordArray,
                                   const EnsembleSource& source, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<std::string>>& cells, unsigned threads,
                                   const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                                   int firstLine, const std::vector<int>& lines, WorkControl* control) {
  MembersTable table;
  table.source = source.membersName;
  table.columns = columns;
  table.headerLine = 1;
  if (lines.size() == cells.size()) {
    table.lines = lines;
  } else {
    for (std::size_t n = 0; n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + firstLine);
  }
  table.rows = cells;
  return runMembers(
      inputValues, recordArray, source, [&table] { return parseMembers(table); }, threads, observed, control);
}

std::vector<Member> membersOfColumns(const MemberColumns& table) { return parseMembers(table); }

// The same run for members given as columns. The closure refers to the caller's table without
// copying it, so the table must not be changed from another thread while the run goes on without
// the lock.
EnsembleSummary runEnsembleColumns(const py::dict& inputValues, const FloatArray& recordArray,
                                   const EnsembleSource& source, const MemberColumns& members, unsigned threads,
                                   const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                                   WorkControl* control) {
  return runMembers(
      inputValues, recordArray, source, [&members] { return parseMembers(members); }, threads, observed, control);
}

void checkMembers(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& cells,
                  const std::string& membersName, const std::vector<int>& lines) {
  MembersTable table;
  table.source = membersName;
  table.columns = columns;
  table.lines = lines;
  for (std::size_t n = lines.size(); n < cells.size(); ++n) table.lines.push_back(static_cast<int>(n) + 2);
  table.rows = cells;
  // Called for the errors it raises; the members it returns are dropped.
  parseMembers(table);
}

// The tuples have the order that observedDays unpacks (year, month, day, SWE), so the result can
// be passed to run_ensemble as `observed` unchanged. The two have to change together.
std::vector<std::tuple<int, int, int, double>> readObservedDays(const std::string& fileName) {
  std::vector<std::tuple<int, int, int, double>> out;
  for (const ObservedDay& day : readObservedFile(fileName)) out.emplace_back(day.year, day.month, day.day, day.swe);
  return out;
}

void bindEnsemble(py::module_& m) {
  py::class_<MemberColumns>(m, "MemberColumns",
                            "Members as columns, each text cells as a members file holds them or numbers (float64, "
                            "with a flag per value: False keeps the base value); read as a members file is, a "
                            "number as the file reads its shortest text.")
      .def(py::init<>())
      .def_readwrite("source", &MemberColumns::source)
      .def_readwrite("header_line", &MemberColumns::headerLine)
      .def_readwrite("lines", &MemberColumns::lines)
      .def(
          "add_text",
          [](MemberColumns& table, const std::string& name, std::vector<std::string> cells) {
            // A text column leaves isNumbers at its default, and its cells are not looked at until
            // the table is parsed.
            MemberColumn column;
            column.name = name;
            column.text = std::move(cells);
            table.columns.push_back(std::move(column));
          },
          py::arg("name"), py::arg("cells"))
      .def("add_numbers", &addNumbers, py::arg("name"), py::arg("values"), py::arg("given") = std::nullopt)
      .def_property_readonly("columns",
                             [](const MemberColumns& table) {
                               // The names come in the order the columns were added, and a name
                               // added twice is listed twice.
                               std::vector<std::string> names;
                               for (const MemberColumn& column : table.columns) names.push_back(column.name);
                               return names;
                             })
      .def("__len__", &MemberColumns::rows);
  // `lines` is converted by copy in both directions. Python has to assign the whole list, as
  // appending to the list it reads back changes nothing here.
  py::class_<EnsembleSource>(m, "EnsembleSource")
      .def(py::init<>())
      .def_readwrite("forcing_file", &EnsembleSource::forcingFile)
      .def_readwrite("lines", &EnsembleSource::lines)
      .def_readwrite("forcing_error", &EnsembleSource::forcingError)
      .def_readwrite("members_name", &EnsembleSource::membersName)
      .def_readwrite("accept_units", &EnsembleSource::acceptUnits);
  // There is no constructor for Python, so a summary comes from a run. The text and the columns
  // are made from the same rows at each call and nothing is cached.
  py::class_<EnsembleSummary>(m, "EnsembleSummary")
      .def("csv", [](const EnsembleSummary& s) { return summaryCsv(s.rows, s.withObserved); })
      .def("columns", &summaryColumns)
      .def("__len__", [](const EnsembleSummary& s) { return s.rows.size(); });
  // pybind11 tries the overloads in the order they are defined and takes the first whose arguments
  // convert. A MemberColumns does not convert to a list of column names, so such a call falls
  // through to the second run_ensemble below.
  m.def("run_ensemble", &runEnsembleSummary, py::arg("inputs"), py::arg("records"), py::arg("source"),
        py::arg("columns"), py::arg("cells"), py::arg("threads"), py::arg("observed"), py::arg("first_line") = 2,
        py::arg("lines") = std::vector<int>{}, py::arg("control") = nullptr);
  // The parts returned are those that run_ensemble and check_members take as columns, cells, lines
  // and members name, so a file can be read once, then checked and run.
  m.def(
      "read_members",
      [](const std::string& fileName) {
        const MembersTable table = readMembersFile(fileName);
        return py::make_tuple(table.columns, table.rows, table.lines, table.source);
      },
      py::arg("file"));
  m.def(
      "run_ensemble",
      [](const py::dict& inputs, const FloatArray& records, const EnsembleSource& source, const MemberColumns& members,
         unsigned threads, const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
         WorkControl* control) {
        return runEnsembleColumns(inputs, records, source, members, threads, observed, control);
      },
      py::arg("inputs"), py::arg("records"), py::arg("source"), py::arg("members"), py::arg("threads"),
      py::arg("observed"), py::arg("control") = nullptr);
  m.def(
      "check_members", [](const MemberColumns& members) { parseMembers(members); }, py::arg("members"));
  // Each member's deck as its run takes it (the inputs dict) and its
  // perturbation (constants, standard deviations, correlation times, seed):
  // what a members table gives the runs, to compare one door with another.
  m.def(
      "member_decks",
      [](const py::dict& inputs, const MemberColumns& members) {
        // Runs with the interpreter lock held throughout, since it builds Python objects for each
        // member. No model run is started.
        const RunInputs base = inputsFromDict(inputs);
        py::list out;
        for (const Member& member : parseMembers(members)) {
          const Perturbation& p = member.perturbation;
          py::dict d;
          d["name"] = member.name;
          d["inputs"] = dictFromInputs(memberInputs(base, member));
          d["value"] = std::vector<float>(p.value.begin(), p.value.end());
          d["sd"] = std::vector<float>(p.sd.begin(), p.sd.end());
          d["hours"] = std::vector<float>(p.hours.begin(), p.hours.end());
          d["seed"] = p.seed;
          out.append(d);
        }
        return out;
      },
      py::arg("inputs"), py::arg("members"));
  m.def(
      "member_real",
      [](double number) {
        // convertNumber reports a problem as text, and an empty text means that `value` was set.
        // The error adds the number's shortest text, so the user sees what was found.
        float value = 0.0f;
        const std::string problem = convertNumber(number, value);
        if (!problem.empty()) throw InputError(problem + ", " + foundText(shortestText(number)));
        return value;
      },
      py::arg("number"),
      "The 4-byte float a member given this number gets: the float a members file gives for its shortest text.");
  // The overload for text cells. Its `lines` may be left out, and the rows are then numbered from
  // 2.
  m.def("check_members", &checkMembers, py::arg("columns"), py::arg("cells"), py::arg("members_name"),
        py::arg("lines") = std::vector<int>{});
  m.def("read_observed", &readObservedDays, py::arg("file"));
  m.def("ensemble_threads",
        [](unsigned requested, std::size_t members) { return ensembleThreads(requested, members); });
}

}  // namespace pointsnow::python
