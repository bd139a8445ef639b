// The bundled example sites, run as examples/run_examples.sh runs them:
// pointsnow in a scratch copy of the deck, coltab, snowplot. Each winter must
// still look like a snow season: snow builds up, melts in spring, and the
// open meadow is bare again by the end of June.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tests/tools/xml_check.hpp"

namespace pts = pointsnow::testing;
namespace fs = std::filesystem;

namespace {

struct SiteRun {
  std::vector<std::string> names;         // table header
  std::vector<std::vector<double>> rows;  // table rows
  double column(std::size_t row, const std::string& name) const {
    for (std::size_t c = 0; c < names.size(); ++c)
      if (names[c].substr(0, names[c].find('(')) == name) return rows[row][c];
    ADD_FAILURE() << "no column " << name;
    return 0.0;
  }
};

SiteRun runSite(const std::string& site, const pts::ScratchDir& scratch) {
  const fs::path deck = fs::path(POINTSNOW_EXAMPLES_DIR) / site;
  for (const char* file : {"control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"})
    fs::copy_file(deck / file, scratch / file);
  const auto model = pts::runProgram(POINTSNOW_PROGRAM, {"control.dat"}, scratch.path());
  EXPECT_EQ(model.status, 0) << site << ": " << model.err;
  EXPECT_NE(model.out.find("TOTAL MASS BALANCE ERROR"), std::string::npos) << site;
  const auto table = pts::runProgram(COLTAB_PROGRAM, {"out.dat", "table.txt"}, scratch.path());
  EXPECT_EQ(table.status, 0) << site;
  const auto plot = pts::runProgram(SNOWPLOT_PROGRAM, {"table.txt", "season.svg"}, scratch.path());
  EXPECT_EQ(plot.status, 0) << site << ": " << plot.err;
  const auto xml = pts::parseXml(pts::readFile(scratch / "season.svg"));
  EXPECT_TRUE(xml.root) << site << ": " << xml.error;

  SiteRun run;
  std::istringstream in(pts::readFile(scratch / "table.txt"));
  std::string line;
  std::getline(in, line);
  std::istringstream header(line);
  for (std::string name; header >> name;) run.names.push_back(name);
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    for (double v; values >> v;) row.push_back(v);
    if (row.size() == 67) run.rows.push_back(row);
  }
  return run;
}

struct Season {
  double peakSwe = 0.0;  // m
  int peakMonth = 0;
  double januarySwe = 0.0;  // m, at the end of January
  double endSwe = 0.0;      // m, after the last step
  double springMelt = 0.0;  // m of melt outflow from March to June
};

Season summarise(const SiteRun& run) {
  Season s;
  double meltAtMarch = -1.0;
  for (std::size_t i = 0; i < run.rows.size(); ++i) {
    const double swe = run.column(i, "SWE");
    const int month = static_cast<int>(run.column(i, "Month"));
    if (swe > s.peakSwe) {
      s.peakSwe = swe;
      s.peakMonth = month;
    }
    if (month == 1) s.januarySwe = swe;
    if (month == 3 && meltAtMarch < 0.0) meltAtMarch = run.column(i, "CumMelt");
  }
  s.endSwe = run.column(run.rows.size() - 1, "SWE");
  s.springMelt = run.column(run.rows.size() - 1, "CumMelt") - meltAtMarch;
  return s;
}

TEST(Examples, AlpineMeadowBuildsASnowpackAndIsBareByJuly) {
  pts::ScratchDir scratch;
  const SiteRun run = runSite("alpine_meadow", scratch);
  ASSERT_EQ(run.rows.size(), 6552u);
  const Season s = summarise(run);
  EXPECT_GT(s.januarySwe, 0.2);
  EXPECT_GT(s.peakSwe, 0.4);
  EXPECT_GE(s.peakMonth, 3);
  EXPECT_LE(s.peakMonth, 5);
  EXPECT_GT(s.springMelt, 0.4);
  EXPECT_EQ(s.endSwe, 0.0);
  for (std::size_t i = 0; i < run.rows.size(); ++i) ASSERT_EQ(run.column(i, "SWEc"), 0.0) << "snow in a canopy";
}

TEST(Examples, ConiferForestHoldsSnowInItsCanopyAndMeltsOutInSpring) {
  pts::ScratchDir scratch;
  const SiteRun run = runSite("conifer_forest", scratch);
  ASSERT_EQ(run.rows.size(), 6552u);
  const Season s = summarise(run);
  EXPECT_GT(s.januarySwe, 0.1);
  EXPECT_GT(s.springMelt, 0.2);
  EXPECT_EQ(s.endSwe, 0.0);
  double canopyPeak = 0.0;
  for (std::size_t i = 0; i < run.rows.size(); ++i) canopyPeak = std::max(canopyPeak, run.column(i, "SWEc"));
  EXPECT_GT(canopyPeak, 0.002);
}

}  // namespace

namespace {

// The first hour: every program the examples README names, in a command or
// in its text, is one that examples/run_examples.sh builds, so that its
// commands work as they are written.
TEST(Examples, TheExamplesScriptBuildsEveryProgramTheReadmeNames) {
  const std::string readme = pts::readFile(fs::path(POINTSNOW_EXAMPLES_DIR) / "README.md");
  const std::string script = pts::readFile(fs::path(POINTSNOW_EXAMPLES_DIR) / "run_examples.sh");
  std::string built;  // the targets of the script's build_programs line
  std::istringstream scriptLines(script);
  for (std::string line; std::getline(scriptLines, line);)
    if (line.rfind("build_programs ", 0) == 0) built = line + " ";
  ASSERT_FALSE(built.empty()) << "run_examples.sh has no build_programs line";

  // A name as a word of its own: not followed or preceded by a letter, a digit, '-' or '_'.
  const auto isNameCharacter = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  };
  const auto names = [&](const std::string& text, const std::string& program) {
    for (std::size_t at = text.find(program); at != std::string::npos; at = text.find(program, at + 1)) {
      const bool before = at > 0 && isNameCharacter(text[at - 1]);
      const std::size_t end = at + program.size();
      const bool after = end < text.size() && isNameCharacter(text[end]);
      if (!before && !after) return true;
    }
    return false;
  };
  const char* programs[] = {"pointsnow", "coltab", "snowweather", "metconvert", "snowplot", "pointsnow-ensemble"};
  int named = 0;
  for (const char* program : programs) {
    if (!names(readme, program)) continue;
    ++named;
    EXPECT_TRUE(names(built, program)) << "the README names " << program << ", which run_examples.sh does not build";
  }
  EXPECT_GE(named, 5);
}

}  // namespace
