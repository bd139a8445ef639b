// The summary table: one CSV row per member.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "ensemble/summary_cells.hpp"
#include "model/common/number_format.hpp"
#include "pointsnow/ensemble.hpp"
#include "support/date_text.hpp"

namespace pointsnow {

namespace {

// The thirteen names stand in the order summaryCells pushes its cells, and nothing ties the two
// together: a column added or moved here needs the same change there, in its reserve and resize
// counts too.
constexpr std::string_view summaryColumns =
    "member,status,message,steps,peak_swe_m,peak_date,melt_out_date,cum_precip_m,cum_sublimation_m,"
    "cum_canopy_sublimation_m,cum_melt_m,mass_balance_error_m,peak_depth_m";
// The leading comma lets summaryCsv append this straight after summaryColumns; summaryColumnNames
// drops it with substr(1), which would otherwise yield an empty first name.
constexpr std::string_view observedColumns = ",days_compared,swe_rmse_mm,swe_bias_mm";

// A cell as CSV holds it: quoted when it holds a comma, a quote or a line end.
void appendCell(std::string& text, std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    text.append(cell);
    return;
  }
  text.push_back('"');
  for (const char c : cell) {
    // A quote inside a quoted cell is doubled, so a"b becomes "a""b" and a reader does not take it
    // for the cell's end.
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
}

void appendDate(std::string& text, const Date& date) { text.append(dateText(date.year, date.month, date.day)); }

// The shortest text that reads back to the same double.
void appendDouble(std::string& text, double value) {
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // to_chars cannot run out of room and its error code needs no check.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

}  // namespace

std::string_view statusName(MemberStatus status) {
  switch (status) {
    case MemberStatus::ok:
      return "ok";
    case MemberStatus::stopped:
      return "stopped";
    case MemberStatus::failed:
      return "failed";
    case MemberStatus::interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "failed";
}

// The views point into the constant column lists, so they stay valid after the return.
std::vector<std::string_view> ensemble::summaryColumnNames(bool withObserved) {
  std::vector<std::string_view> names;
  for (const std::string_view list : {summaryColumns, withObserved ? observedColumns.substr(1) : std::string_view{}}) {
    for (std::size_t at = 0; at < list.size();) {
      // After the last name find gives npos, which min turns into the list's length: for "ab,cd"
      // the second name spans 3 to 5, then `at` becomes 6 and the loop ends.
      const std::size_t end = std::min(list.find(',', at), list.size());
      names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  return names;
}

std::vector<std::string> ensemble::summaryCells(const MemberSummary& row, bool withObserved) {
  std::vector<std::string> cells;
  cells.reserve(withObserved ? 16 : 13);
  cells.push_back(row.member);
  cells.emplace_back(statusName(row.status));
  cells.push_back(row.message);
  cells.push_back(std::to_string(row.steps));
  if (row.steps == 0) {
    // The fields after `steps` are those of steps run: none.
    cells.resize(withObserved ? 16 : 13);
    return cells;
  }
  std::string text;
  appendReal(text, row.peakSwe);
  cells.push_back(std::move(text));
  // A moved-from string holds unspecified text; clearing it makes it empty before the next append.
  text.clear();
  appendDate(text, row.peakDate);
  cells.push_back(std::move(text));
  text.clear();
  if (row.meltOutDate) appendDate(text, *row.meltOutDate);
  cells.push_back(std::move(text));
  for (const float total : {row.cumPrecip, row.cumSublimation, row.cumCanopySublimation, row.cumMelt,
                            row.massBalanceError, row.peakDepth}) {
    text.clear();
    appendReal(text, total);
    cells.push_back(std::move(text));
  }
  if (withObserved) {
    cells.push_back(std::to_string(row.daysCompared));
    text.clear();
    // With no days compared the count is still written as 0, while both error cells stay empty
    // rather than showing a number that means nothing.
    if (row.daysCompared > 0) appendDouble(text, row.sweRmseMm);
    cells.push_back(std::move(text));
    text.clear();
    if (row.daysCompared > 0) appendDouble(text, row.sweBiasMm);
    cells.push_back(std::move(text));
  }
  return cells;
}

std::string summaryCsv(const std::vector<MemberSummary>& rows, bool withObserved) {
  std::string text;
  text.append(summaryColumns);
  if (withObserved) text.append(observedColumns);
  text.push_back('\n');
  for (const MemberSummary& row : rows) {
    const std::vector<std::string> cells = ensemble::summaryCells(row, withObserved);
    for (std::size_t n = 0; n < cells.size(); ++n) {
      if (n > 0) text.push_back(',');
      appendCell(text, cells[n]);
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace pointsnow
