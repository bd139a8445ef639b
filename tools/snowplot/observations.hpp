// Observed snow water equivalent, one day per line, and how a run compares
// with it day by day.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/calendar.hpp"

namespace pointsnow::tools {

struct ObservedSwe {
  CivilDate date;
  double swe = 0.0;  // snow water equivalent on the ground (m)
};

// Reads the observation file every door reads (the one reader of
// support/observed_file.hpp): "year month day swe [depth]" per line (or an
// ISO date); the days with a snow water equivalent, in date order. `source`
// names the file in messages. Throws ToolError with the reader's refusal
// ("obs.txt:2: item 4 (swe): ...").
std::vector<ObservedSwe> parseObservations(std::string_view text, const std::string& source);

// The same for a file, or standard input for "-", read in blocks: a line
// beyond the reader's cap (/dev/zero) is refused at once. Throws ToolError:
// "cannot open none.txt: No such file or directory", "none.txt is a directory".
std::vector<ObservedSwe> readObservations(const std::string& name);

// The run's daily snow water equivalent against the observations: the model's
// value of a day is that of the last step ending on it (a step ending at
// 00:00 belongs to the new day), compared on the days both have.
struct SweComparison {
  int days = 0;       // days compared
  double rmse = 0.0;  // root mean square of model minus observed (mm)
  double bias = 0.0;  // mean of model minus observed (mm)
};

// `stepEnds` are the ends of the steps as days since 1970-01-01 (in order),
// `swe` the model's snow water equivalent at each (m). None when no observed
// day is a day of the run.
std::optional<SweComparison> compareDaily(const std::vector<double>& stepEnds, const std::vector<double>& swe,
                                          const std::vector<ObservedSwe>& observed);

}  // namespace pointsnow::tools
