// The binding of the ensemble runner (built when the runner is in the tree).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "python/src/core_control.hpp"
#include "python/src/core_inputs.hpp"

namespace pointsnow::python {

// Where a base deck's records came from, for the members' messages.
struct EnsembleSource {
  std::string forcingFile;              // empty: the deck's name for its forcing
  std::vector<int> lines;               // line of each record in it (empty: none)
  std::string forcingError;             // a record that could not be read ended the records there
  std::string membersName = "members";  // names the members table in messages
  bool acceptUnits = false;             // run a forcing wrong in most records as it is (--accept-units)
};

// The summary rows of an ensemble run, as Python receives them: the CSV text
// pointsnow-ensemble writes, or the same table as typed columns.
struct EnsembleSummary {
  std::vector<MemberSummary> rows;
  bool withObserved = false;  // the observed columns are part of the table
};

// The summary rows of the members (a table of text cells under `columns`, as
// a members file holds them) run on the base deck; `threads` 0 for every
// core; `observed` (year, month, day, SWE m) days or none; `firstLine` the
// line the first row has in messages (2: the line after a header), or
// `lines` the line of every row. With `control`, after its stop request no
// member starts and those running end at their next record (all of them
// `interrupted`); its counters follow the members finished.
EnsembleSummary runEnsembleSummary(const py::dict& inputs, const FloatArray& records, const EnsembleSource& source,
                                   const std::vector<std::string>& columns,
                                   const std::vector<std::vector<std::string>>& cells, unsigned threads,
                                   const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                                   int firstLine, const std::vector<int>& lines, WorkControl* control);

// Refuses, as pointsnow-ensemble refuses a members file, a table that cannot be used.
void checkMembers(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& cells,
                  const std::string& membersName, const std::vector<int>& lines);

// The members of a table given as columns (`_core.MemberColumns`), each
// column text cells or numbers, read by the one reading of a members table.
std::vector<Member> membersOfColumns(const MemberColumns& table);

EnsembleSummary runEnsembleColumns(const py::dict& inputs, const FloatArray& records, const EnsembleSource& source,
                                   const MemberColumns& members, unsigned threads,
                                   const std::optional<std::vector<std::tuple<int, int, int, double>>>& observed,
                                   WorkControl* control);

void bindEnsemble(py::module_& m);

}  // namespace pointsnow::python
