// snowplot: draws the table of a pointsnow run (written by coltab) as an SVG
// picture that opens in any web browser.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "tools/common/command_line.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/quoted_text.hpp"
#include "tools/snowplot/coltab_table.hpp"
#include "tools/snowplot/season_plot.hpp"

namespace pt = pointsnow::tools;

namespace {

// Both bounds are also spelled out in the help text of --max-points and in the message in run;
// change them together.
constexpr long minPoints = 50;
constexpr long maxPointsLimit = 100000;

// Describes the command line for runTool. The option names here are the ones run asks for by text,
// and the order of the positionals fixes their indexes there: 0 is the table, 1 the picture.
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
      {"observed", 0, "FILE",
       "Observed snow water equivalent to draw on the first panel: one day per line, 'year month day swe' with "
       "swe in m of water; blank lines and lines starting with '#' are skipped (the observation file of "
       "pointsnow-ensemble --observed). The heading gives the daily RMSE and bias (model minus observed, mm) over "
       "the days of the run, the model's value of a day being that of its last step (a step ending at 00:00 "
       "belongs to the new day)."},
      {"note", 0, "TEXT", "A paragraph printed under the heading, e.g. what the run's options mean."},
  };
  tool.details =
      "Panels: snow water equivalent on the ground and in the canopy, air temperature (range and mean) with the "
      "snow surface temperature, cumulative precipitation, melt outflow and sublimation over the whole run, and "
      "the energy terms of the snow (net shortwave Qsns, net longwave Qlns, sensible Qh, latent Qe and the change "
      "of energy content Q, in W/m2, positive towards the snow) step by step over one week. Water is shown in mm, "
      "time as dates (the end of each step). The heading gives the peak and the melt-out, the totals of "
      "precipitation, melt outflow and sublimation, and the running mass-balance error of the last step.";
  return tool;
}

// Settles the settings first, then reads the observations and the table, draws, and writes the
// picture in its last statement, so a ToolError or UsageError on the way leaves no half-drawn
// output.
void run(const pt::ParsedCommandLine& commandLine) {
  const std::string input = commandLine.positionals()[0];
  const std::string output = commandLine.positionals()[1];
  pt::PlotSettings settings;
  if (commandLine.has("week")) settings.weekStart = commandLine.date("week", {});
  const long points = commandLine.integer("max-points", static_cast<long>(settings.maxPoints));
  // Checked while still signed: a negative count is refused here and cannot wrap to a huge size_t
  // in the cast below.
  if (points < minPoints || points > maxPointsLimit) throw pt::UsageError("option --max-points: give 50 to 100000");
  settings.maxPoints = static_cast<std::size_t>(points);
  // Without --title the heading uses the bare file name: runs/a.txt gives 'pointsnow run: a.txt'.
  settings.title = commandLine.text("title").value_or(
      "pointsnow run: " +
      (input == "-" ? std::string("standard input") : std::filesystem::path(input).filename().string()));
  settings.note = commandLine.text("note").value_or("");
  const std::optional<std::string> observed = commandLine.text("observed");

  // The observation file counts as an input too, so the picture may overwrite neither; this has to
  // come before the writing at the end.
  std::vector<pt::FileRole> inputs{{"the table file", input}};
  if (observed) inputs.push_back({"the --observed file", *observed});
  pt::refuseOutputsOverInputs({{"the output file", output}}, inputs);

  if (observed) {
    // Standard input can be consumed only once, so this is settled before readObservations starts
    // on it.
    if (*observed == "-" && input == "-")
      throw pt::UsageError("the table and --observed cannot both be standard input");
    settings.observed = pt::readObservations(*observed);
    settings.observedName =
        *observed == "-" ? std::string("standard input") : std::filesystem::path(*observed).filename().string();
  }

  const std::string text = pt::readInput(input);
  std::vector<std::string> warnings;
  std::string svg;
  // Only errors from parsing and drawing get the table's name put in front; readObservations is
  // called outside the block because its messages name their own source.
  try {
    const auto table = pt::ColtabTable::parse(text, warnings);
    svg = pt::drawSeasonPlot(table, settings);
  } catch (const pt::ToolError& error) {
    throw pt::ToolError(pt::inputLabel(input) + ": " + error.what());
  }
  // Goes to standard error, since the picture itself may be going to standard output.
  for (const auto& warning : warnings) std::cerr << "snowplot: " << input << ": warning: " << warning << "\n";
  // Looks for the sentence in the finished picture, so the two wordings must stay the same for the
  // warning to appear. Observations without a single day give no warning here.
  if (observed && !settings.observed.empty() && svg.find("no observed day is a day of the run") != std::string::npos)
    std::cerr << "snowplot: " << pointsnow::printableMessage(*observed) << ": warning: none of its "
              << settings.observed.size() << " days is a day of the run\n";
  pt::writeWholeFile(output, svg);
}

}  // namespace

int main(int argc, char** argv) { return pt::runTool(argc, argv, describe(), run); }
