// Daily observations of the snow water equivalent, read by the one reader
// of observation files (support/observed_file.hpp) that every door uses:
// the standard layout (SWE, then an optional depth), the SWE compared.
#include "pointsnow/ensemble.hpp"
#include "support/observed_file.hpp"

namespace pointsnow {

namespace {

std::vector<ObservedDay> daysOf(const ObservedText& read) {
  if (!read.error.empty()) throw InputError(read.error);
  std::vector<ObservedDay> days;
  days.reserve(read.days.size());
  for (const ObservedSweDay& day : read.days) days.push_back({day.year, day.month, day.day, day.swe});
  return days;
}

}  // namespace

std::vector<ObservedDay> parseObservedText(std::string_view text, const std::string& source) {
  return daysOf(parseObservedSwe(text, source));
}

std::vector<ObservedDay> readObservedFile(const std::string& fileName) {
  return daysOf(sweDaysOf(readObservationFile(fileName, standardObservedLayout()), fileName));
}

}  // namespace pointsnow
