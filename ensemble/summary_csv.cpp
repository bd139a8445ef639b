// The summary table: one CSV row per member.
#include <charconv>
#include <cstdio>

#include "model/common/number_format.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow {

namespace {

constexpr std::string_view summaryColumns =
    "member,status,message,steps,peak_swe_m,peak_date,melt_out_date,cum_precip_m,cum_sublimation_m,"
    "cum_canopy_sublimation_m,cum_melt_m,mass_balance_error_m,peak_depth_m";
constexpr std::string_view observedColumns = ",days_compared,swe_rmse_mm,swe_bias_mm";

// A cell as CSV holds it: quoted when it holds a comma, a quote or a line end.
void appendCell(std::string& text, std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    text.append(cell);
    return;
  }
  text.push_back('"');
  for (const char c : cell) {
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
}

void appendDate(std::string& text, const Date& date) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  text.append(buffer);
}

// The shortest text that reads back to the same double.
void appendDouble(std::string& text, double value) {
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
  return "failed";
}

std::string summaryCsv(const std::vector<MemberSummary>& rows, bool withObserved) {
  std::string text;
  text.append(summaryColumns);
  if (withObserved) text.append(observedColumns);
  text.push_back('\n');
  for (const MemberSummary& row : rows) {
    appendCell(text, row.member);
    text.push_back(',');
    text.append(statusName(row.status));
    text.push_back(',');
    appendCell(text, row.message);
    text.push_back(',');
    text.append(std::to_string(row.steps));
    if (row.steps == 0) {
      // The fields after `steps` are those of steps run: none.
      text.append(withObserved ? ",,,,,,,,,,,," : ",,,,,,,,,");
      text.push_back('\n');
      continue;
    }
    text.push_back(',');
    appendReal(text, row.peakSwe);
    text.push_back(',');
    appendDate(text, row.peakDate);
    text.push_back(',');
    if (row.meltOutDate) appendDate(text, *row.meltOutDate);
    for (const float total : {row.cumPrecip, row.cumSublimation, row.cumCanopySublimation, row.cumMelt,
                              row.massBalanceError, row.peakDepth}) {
      text.push_back(',');
      appendReal(text, total);
    }
    if (withObserved) {
      text.push_back(',');
      text.append(std::to_string(row.daysCompared));
      text.push_back(',');
      if (row.daysCompared > 0) appendDouble(text, row.sweRmseMm);
      text.push_back(',');
      if (row.daysCompared > 0) appendDouble(text, row.sweBiasMm);
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace pointsnow
