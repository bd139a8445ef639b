// Daily observations of the snow water equivalent, read by the one reader
// of the format (support/observed_file.hpp) that snowplot reads too.
#include "ensemble/text_values.hpp"
#include "pointsnow/ensemble.hpp"
#include "support/observed_file.hpp"

namespace pointsnow {

std::vector<ObservedDay> parseObservedText(std::string_view text, const std::string& source) {
  const ObservedText read = parseObservedSwe(text, source);
  if (!read.error.empty()) throw InputError(read.error);
  std::vector<ObservedDay> days;
  days.reserve(read.days.size());
  for (const ObservedSweDay& day : read.days) days.push_back({day.year, day.month, day.day, day.swe});
  return days;
}

std::vector<ObservedDay> readObservedFile(const std::string& fileName) {
  return parseObservedText(ensemble::readWholeFile(fileName, "observation file"), fileName);
}

}  // namespace pointsnow
