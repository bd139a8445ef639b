#include "tools/snowplot/observations.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/quoted_text.hpp"
#include "tools/common/text_fields.hpp"

namespace pointsnow::tools {

namespace {

// Blanks, tabs or commas between the values, as pointsnow-ensemble reads the same file.
constexpr std::string_view fieldSeparators = " \t\r\v\f,";
constexpr double metresToMillimetres = 1000.0;
constexpr double dayTolerance = 1e-9;  // of a step's end on the day scale (days)

}  // namespace

std::vector<ObservedSwe> parseObservations(std::string_view text) {
  std::vector<ObservedSwe> days;
  std::map<long, std::size_t> lineOfDay;  // day number -> line that gave it
  std::size_t position = 0;
  std::size_t lineNumber = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    ++lineNumber;
    const auto fields = splitFields(line, fieldSeparators);
    if (fields.empty() || fields[0].front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber);
    if (fields.size() != 4)
      throw ToolError(where + ": expected year, month, day and snow water equivalent (m), found " +
                      std::to_string(fields.size()) + " values");
    int parts[3] = {0, 0, 0};
    const char* names[3] = {"year", "month", "day"};
    for (int n = 0; n < 3; ++n) {
      const auto value = parseInteger(fields[static_cast<std::size_t>(n)]);
      if (!value || *value < -100000 || *value > 100000)
        throw ToolError(where + ", " + names[n] + ": " + quotedText(fields[static_cast<std::size_t>(n)]) +
                        " is not a whole number");
      parts[n] = static_cast<int>(*value);
    }
    const CivilDate date{parts[0], parts[1], parts[2]};
    if (!isValidDate(date))
      throw ToolError(where + ": " + std::to_string(date.year) + " " + std::to_string(date.month) + " " +
                      std::to_string(date.day) + " is not a date");
    const auto swe = parseDecimal(fields[3]);
    if (!swe || !std::isfinite(*swe))
      throw ToolError(where + ", snow water equivalent: " + quotedText(fields[3]) + " is not a number");
    if (*swe < 0.0)
      throw ToolError(where + ", snow water equivalent: " + escapedText(fields[3]) +
                      " m is below 0 (leave a day without an observation out of the file)");
    const long day = daysFromCivil(date);
    const auto [earlier, added] = lineOfDay.emplace(day, lineNumber);
    if (!added)
      throw ToolError(where + ": a second observation of " + isoDate(date) + " (line " +
                      std::to_string(earlier->second) + " has the first)");
    days.push_back({date, *swe});
  }
  std::sort(days.begin(), days.end(),
            [](const ObservedSwe& a, const ObservedSwe& b) { return daysFromCivil(a.date) < daysFromCivil(b.date); });
  return days;
}

std::optional<SweComparison> compareDaily(const std::vector<double>& stepEnds, const std::vector<double>& swe,
                                          const std::vector<ObservedSwe>& observed) {
  // The model's value of each day: the last step that ends on it.
  std::map<long, double> daily;
  for (std::size_t i = 0; i < stepEnds.size(); ++i) {
    if (!std::isfinite(swe[i])) continue;
    daily[static_cast<long>(std::floor(stepEnds[i] + dayTolerance))] = swe[i];
  }
  SweComparison comparison;
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (const ObservedSwe& day : observed) {
    const auto model = daily.find(daysFromCivil(day.date));
    if (model == daily.end()) continue;
    const double difference = (model->second - day.swe) * metresToMillimetres;
    sum += difference;
    sumOfSquares += difference * difference;
    ++comparison.days;
  }
  if (comparison.days == 0) return std::nullopt;
  comparison.bias = sum / comparison.days;
  comparison.rmse = std::sqrt(sumOfSquares / comparison.days);
  return comparison;
}

}  // namespace pointsnow::tools
