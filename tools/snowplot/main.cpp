// snowplot: draws the table of a pointsnow run (written by coltab) as an SVG
// picture that opens in any web browser.

#include <filesystem>
#include <iostream>
#include <string>

#include "tools/common/command_line.hpp"
#include "tools/common/file_output.hpp"
#include "tools/snowplot/coltab_table.hpp"
#include "tools/snowplot/season_plot.hpp"

namespace pt = pointsnow::tools;

namespace {

constexpr long minPoints = 50;
constexpr long maxPointsLimit = 100000;

pt::ToolDescription describe() {
  pt::ToolDescription tool;
  tool.name = "snowplot";
  tool.summary = "Draw the table of a pointsnow run (as coltab writes it) as an SVG picture.";
  tool.positionals = {
      {"TABLE",
       "Table written by coltab: a header line of 67 column names, then one row of 67 numbers per step; "
       "'-' for standard input."},
      {"SVG", "Picture to write, '-' for standard output."},
  };
  tool.options = {
      {"week", 0, "YYYY-MM-DD",
       "First day of the week whose energy terms the last panel shows. Default: the 7 days (from midnight) with "
       "the most melt outflow, or the run's first week when nothing melts."},
      {"title", 0, "TEXT", "Heading of the picture. Default: 'pointsnow run' and the table's file name."},
      {"max-points", 0, "N",
       "Points per curve of the season panels at most (50 to 100000); longer runs are summarised per group of "
       "steps (highest snow, range and mean temperature, last cumulative value). Default 600."},
  };
  tool.details =
      "Panels: snow water equivalent on the ground and in the canopy, air temperature (range and mean) with the "
      "snow surface temperature, cumulative precipitation, melt outflow and sublimation over the whole run, and "
      "the energy terms of the snow (net shortwave Qsns, net longwave Qlns, sensible Qh, latent Qe and the change "
      "of energy content Q, in W/m2, positive towards the snow) step by step over one week. Water is shown in mm, "
      "time as dates (the end of each step).";
  return tool;
}

void run(const pt::ParsedCommandLine& commandLine) {
  const std::string input = commandLine.positionals()[0];
  const std::string output = commandLine.positionals()[1];
  pt::PlotSettings settings;
  if (commandLine.has("week")) settings.weekStart = commandLine.date("week", {});
  const long points = commandLine.integer("max-points", static_cast<long>(settings.maxPoints));
  if (points < minPoints || points > maxPointsLimit) throw pt::UsageError("option --max-points: give 50 to 100000");
  settings.maxPoints = static_cast<std::size_t>(points);
  settings.title = commandLine.text("title").value_or(
      "pointsnow run: " +
      (input == "-" ? std::string("standard input") : std::filesystem::path(input).filename().string()));

  pt::refuseOutputsOverInputs({{"the output file", output}}, {{"the table file", input}});

  const std::string text = pt::readInput(input);
  std::vector<std::string> warnings;
  std::string svg;
  try {
    const auto table = pt::ColtabTable::parse(text, warnings);
    svg = pt::drawSeasonPlot(table, settings);
  } catch (const pt::ToolError& error) {
    throw pt::ToolError(pt::inputLabel(input) + ": " + error.what());
  }
  for (const auto& warning : warnings) std::cerr << "snowplot: " << input << ": warning: " << warning << "\n";
  pt::writeWholeFile(output, svg);
}

}  // namespace

int main(int argc, char** argv) { return pt::runTool(argc, argv, describe(), run); }
