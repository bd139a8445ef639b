// The picture of one model run: snow on the ground and in the canopy,
// temperatures and cumulative water over the whole run, and the energy
// balance of the snow over one chosen week, as a standalone SVG document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/calendar.hpp"
#include "tools/snowplot/coltab_table.hpp"
#include "tools/snowplot/observations.hpp"

namespace pointsnow::tools {

struct PlotSettings {
  std::string title;                   // heading of the picture
  std::optional<CivilDate> weekStart;  // first day of the energy week; none: the week of most melt
  std::size_t maxPoints = 600;         // points per curve of the season panels at most
  std::string note;                    // a paragraph under the heading (wrapped); empty: none
  // Observed snow water equivalent, drawn on the first panel and compared day by day.
  std::vector<ObservedSwe> observed;
  std::string observedName;  // where they come from, for the heading
};

// Time of every row as days since 1970-01-01 (the end of the step).
std::vector<double> rowDays(const ColtabTable& table);

// First day (a midnight, as days since 1970-01-01) of the 7 days with the most
// melt outflow; without any melt, the first midnight of the run.
double weekOfMostMelt(const std::vector<double>& days, const std::vector<double>& cumMelt);

// The whole SVG document. Throws ToolError when the table has no rows, lacks
// a column the picture needs, or the requested week lies outside the run.
std::string drawSeasonPlot(const ColtabTable& table, const PlotSettings& settings);

}  // namespace pointsnow::tools
