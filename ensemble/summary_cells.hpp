// The cells of the summary table as its file holds them, before CSV quoting:
// the one writer of the summary, whether it becomes the summary file's text
// or the typed columns Python receives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/ensemble.hpp"

namespace pointsnow::ensemble {

// The column names of the summary's header line.
std::vector<std::string_view> summaryColumnNames(bool withObserved);

// The cells of a member's row, one per column of summaryColumnNames: reals in
// the shortest text that reads back to the same value, dates YYYY-MM-DD, ""
// where the row has no value (the fields after `steps` of a member that ran
// no step, a melt-out that did not come, the RMSE and bias without days compared).
std::vector<std::string> summaryCells(const MemberSummary& row, bool withObserved);

}  // namespace pointsnow::ensemble
