/*
 * Reads daily observed snow water equivalent and measures how far a model run lies from it. Text
 * in memory and a named input both end in observedDays, which turns the shared reader's result
 * into a list sorted by date or throws its error. compareDaily then matches such days with the
 * model's steps through day numbers.
 */
#include "tools/snowplot/observations.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "support/observed_file.hpp"
#include "tools/common/file_output.hpp"

namespace pointsnow::tools {

namespace {

constexpr double metresToMillimetres = 1000.0;
// About 0.09 ms; lets a step end that rounding left just short of midnight count for the new day.
constexpr double dayTolerance = 1e-9;  // of a step's end on the day scale (days)
constexpr std::size_t readBlockBytes = 1 << 16;

std::vector<ObservedSwe> observedDays(const ObservedTable& table, const std::string& source) {
  const ObservedText read = sweDaysOf(table, source);
  if (!read.error.empty()) throw ToolError(read.error);
  std::vector<ObservedSwe> days;
  days.reserve(read.days.size());
  for (const ObservedSweDay& day : read.days) days.push_back({{day.year, day.month, day.day}, day.swe});
  std::sort(days.begin(), days.end(),
            [](const ObservedSwe& a, const ObservedSwe& b) { return daysFromCivil(a.date) < daysFromCivil(b.date); });
  return days;
}

}  // namespace

std::vector<ObservedSwe> parseObservations(std::string_view text, const std::string& source) {
  return observedDays(pointsnow::parseObservations(text, source, standardObservedLayout()), source);
}

std::vector<ObservedSwe> readObservations(const std::string& name) {
  const std::string source = inputLabel(name);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (name != "-") {
    std::error_code ignored;
    if (std::filesystem::is_directory(name, ignored)) throw ToolError(name + " is a directory");
    // Cleared so that the message cannot quote an error left from an earlier call.
    errno = 0;
    file.open(name, std::ios::binary);
    if (!file) {
      const int error = errno;
      throw ToolError("cannot open " + name + (error == 0 ? std::string() : ": " + std::string(std::strerror(error))));
    }
    in = &file;
  }
  ObservedReader reader(source, standardObservedLayout());
  char block[readBlockBytes];
  bool going = true;
  // A short last block sets the fail state but still has bytes, hence the gcount test: 100000
  // bytes come as 65536 and 34464.
  while (going && (in->read(block, sizeof block) || in->gcount() > 0)) {
    going = reader.add(std::string_view(block, static_cast<std::size_t>(in->gcount())));
  }
  if (going && in->bad()) throw ToolError("cannot read " + source);
  return observedDays(reader.finish(), source);
}

// Needs steps in time order and one swe entry per step end: later steps overwrite earlier ones of
// their day, so ends at 10.25, 10.5 and 11.0 leave the 10.5 value for day 10.
std::optional<SweComparison> compareDaily(const std::vector<double>& stepEnds, const std::vector<double>& swe,
                                          const std::vector<ObservedSwe>& observed) {
  // The model's value of each day: the last step that ends on it.
  std::map<long, double> daily;
  for (std::size_t i = 0; i < stepEnds.size(); ++i) {
    // Skipped, so the day's last finite value stands.
    if (!std::isfinite(swe[i])) continue;
    daily[static_cast<long>(std::floor(stepEnds[i] + dayTolerance))] = swe[i];
  }
  SweComparison comparison;
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (const ObservedSwe& day : observed) {
    const auto model = daily.find(daysFromCivil(day.date));
    if (model == daily.end()) continue;
    // Model minus observed: differences of +20 and -10 mm give a bias of 5 and an RMSE of about
    // 15.8.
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
