/*
 * Reads daily snow observations and measures how far a model run lies from them. The parser hands
 * over the days sorted by date; the comparison reduces the run to one value per day number, looks
 * up each observed day there and averages the differences. Both sides come in metres, the results
 * are in millimetres.
 */
#include "tools/snowplot/observations.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "support/observed_file.hpp"
#include "tools/common/file_output.hpp"

namespace pointsnow::tools {

namespace {

constexpr double metresToMillimetres = 1000.0;
// Without it a midnight stored as 9.9999999999 would count as day 9 instead of day 10.
constexpr double dayTolerance = 1e-9;  // of a step's end on the day scale (days)

}  // namespace

std::vector<ObservedSwe> parseObservations(std::string_view text, const std::string& source) {
  const ObservedText read = parseObservedSwe(text, source);
  if (!read.error.empty()) throw ToolError(read.error);
  std::vector<ObservedSwe> days;
  days.reserve(read.days.size());
  for (const ObservedSweDay& day : read.days) days.push_back({{day.year, day.month, day.day}, day.swe});
  std::sort(days.begin(), days.end(),
            [](const ObservedSwe& a, const ObservedSwe& b) { return daysFromCivil(a.date) < daysFromCivil(b.date); });
  return days;
}

std::optional<SweComparison> compareDaily(const std::vector<double>& stepEnds, const std::vector<double>& swe,
                                          const std::vector<ObservedSwe>& observed) {
  // The model's value of each day: the last step that ends on it.
  std::map<long, double> daily;
  for (std::size_t i = 0; i < stepEnds.size(); ++i) {
    // A step without a finite value is passed over, so an earlier finite step of the same day
    // stands.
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
  // Differences of 10 and -20 mm give a bias of -5 mm and an RMSE of sqrt(500 / 2), about 15.8 mm.
  comparison.rmse = std::sqrt(sumOfSquares / comparison.days);
  return comparison;
}

}  // namespace pointsnow::tools
