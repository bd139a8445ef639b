// What the user sees when a run of pointsnow or coltab fails: the message on
// standard error, the exit status, and what becomes of the output file. These
// cases complete those of tests/run/program_test.cpp and
// tests/tabulator/coltab_program_test.cpp; docs/failures.md lists them all.
//
// "Nothing is lost or corrupted" is checked byte for byte: a failed start-up
// leaves an existing output file as it was, and a run that fails later leaves
// exactly the output of a clean run over the records before the failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::Deck;
using testing::lines;
using testing::ProgramResult;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

// What an earlier run left in the output file: one whole record.
const std::string earlierOutput =
    " 2006 1 15 1 0 0 0.8 0.9 -4.8 0 1 0.8 0 0 -168.8 0\n"
    " -2000 0.2 0.5 0 0 0.85 0 0 0 0 0 0 0 -9.5 -9.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
    "0 0 0 0\n"
    " 0\n";

constexpr const char* noPrivilegesTool = "/usr/bin/setpriv";
constexpr int nobody = 65534;

ProgramResult run(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(POINTSNOW_PROGRAM, args, dir.path(), input);
}

// The records of `deck` one per line of `records`.
std::vector<std::string> recordLines(const Deck& deck) { return lines(deck.records); }

std::string joinLines(const std::vector<std::string>& all, std::size_t count) {
  std::string text;
  for (std::size_t n = 0; n < count && n < all.size(); ++n) text += all[n] + "\n";
  return text;
}

// The output file of a clean run of `deck` in a directory of its own.
std::string cleanRunOutput(const Deck& deck) {
  ScratchDir dir;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  return readFile(dir / "out.dat");
}

// A spring deck whose dense snow (900 kg/m3, close to ice) warms towards
// melting: its pore space per unit of water (rhow/rhos - rhow/rhoi, 0.02) is
// below the liquid water it holds before draining (0.05), so once the liquid
// fraction passes the holding capacity the outflow formula gives a negative
// outflow and the model stops. That happens in the eighth of 24 records.
Deck negativeMeltOutflowDeck() {
  Deck deck;
  deck.param.replace(deck.param.find(" 450 "), 5, " 900 ");
  deck.tf = "0.8 2.4\n4 10.8\n5 13.0\n";
  deck.header = "4 20 2006 6 1 2000 0.3 0.5 0 -9999\n0 4 1\n";
  deck.records.clear();
  for (int n = 0; n < 24; ++n) deck.records += "6 0 2.0 0.7 10 1500 0 2.9 895.9\n";
  return deck;
}
constexpr std::size_t recordsBeforeTheStop = 7;

// Runs `args` as the unprivileged user nobody, so that file permissions apply
// even when the tests run as root. False when that cannot be arranged.
bool runUnprivileged(const ScratchDir& dir, const std::vector<std::string>& args, ProgramResult& result) {
  if (geteuid() != 0) {
    result = runProgram(args.front(), {args.begin() + 1, args.end()}, dir.path());
    return true;
  }
  if (access(noPrivilegesTool, X_OK) != 0) return false;
  fs::permissions(dir.path(), fs::perms::all);
  std::vector<std::string> command{"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                   "--clear-groups"};
  command.insert(command.end(), args.begin(), args.end());
  result = runProgram(noPrivilegesTool, command, dir.path());
  // setpriv reports its own failures (the program out of nobody's reach, say) with its name.
  return result.err.rfind("setpriv:", 0) != 0;
}

// Every start-up failure of pointsnow: status 2, the whole message on
// standard error, nothing on the console, no output file created, and an
// existing output file left with its bytes.
struct StartUpCase {
  const char* name;
  void (*change)(Deck&);
  const char* message;                                // the whole of standard error, after "pointsnow: "
  void (*afterWriting)(const ScratchDir&) = nullptr;  // changes to the written deck
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUpFailure : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpFailure, ReportsTheCauseAndLeavesTheOutputFileAlone) {
  for (const bool outputExists : {false, true}) {
    ScratchDir dir;
    Deck deck;
    GetParam().change(deck);
    deck.writeTo(dir);
    if (GetParam().afterWriting != nullptr) GetParam().afterWriting(dir);
    if (outputExists) writeFile(dir / "out.dat", earlierOutput);
    const ProgramResult result = run(dir, {"control.dat"});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(std::string("pointsnow: ") + GetParam().message + "\n", result.err);
    EXPECT_EQ("", result.out);
    if (outputExists) {
      EXPECT_EQ(earlierOutput, readFile(dir / "out.dat"));
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.dat"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, StartUpFailure,
    ::testing::Values(
        // Files that are missing or cannot be read.
        StartUpCase{
            "missing_control_file", [](Deck& d) { d.control = ""; },
            "control.dat: end of file before item 1 (forcing file name) of the five file names: expected a text"},
        StartUpCase{"missing_parameter_file",
                    [](Deck& d) { d.control = "forcing.dat\nout.dat\nnone.dat\nsite.dat\ntf.dat\n1\n"; },
                    "cannot open the parameter file \"none.dat\": No such file or directory"},
        StartUpCase{"missing_forcing_file",
                    [](Deck& d) { d.control = "none.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n1\n"; },
                    "cannot open the forcing file \"none.dat\": No such file or directory"},
        StartUpCase{"parameter_not_a_number", [](Deck& d) { d.param.replace(d.param.find("450"), 3, "4x0"); },
                    "param.dat:1: item 7 (snowDensity): expected a real number, found \"4x0\""},
        StartUpCase{
            "site_file_without_geometry", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6 1 0 0 45.3\n"; },
            "site.dat:1: end of file before item 1 (slope) of the slope, aspect and latitude: expected a real number"},
        StartUpCase{"dt_zero", [](Deck& d) { d.header = "1 15 2006 0 0 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 5 (dt): the time step 0 hours is not supported: it must be above 0 and at "
                    "most 24 hours"},
        StartUpCase{"dt_25", [](Deck& d) { d.header = "1 15 2006 0 25 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 5 (dt): the time step 25 hours is not supported: it must be above 0 and at "
                    "most 24 hours"},
        StartUpCase{"dt_not_a_number", [](Deck& d) { d.header = "1 15 2006 0 one -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 5 (dt): expected a real number, found \"one\""},
        StartUpCase{"header_month_13", [](Deck& d) { d.header = "13 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 1 (month): the month 13 is not a month of the year (1 to 12)"},
        StartUpCase{"transmission_month_13", [](Deck& d) { d.tf = "0.8 2.4\n13 10.8\n"; },
                    "tf.dat:2: item 1 (month): the month 13 is not a month of the year (1 to 12)"},
        StartUpCase{
            "slope_90", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6 1\n90 0 45.3\n"; },
            "site.dat: slope = 90 degrees is not supported: the slope must be at most 60 degrees in magnitude (snow "
            "does not "
            "lie on steeper slopes, and the sun's radiation per unit of ground area, scaled by 1 / cos(slope), would "
            "exceed twice the solar constant)"},
        StartUpCase{"leaves_without_height", [](Deck& d) { d.site = "1 87000 0 0.1 0.8 0 2.5 6.6 1\n0 0 45.3\n"; },
                    "site.dat: canopyHeight (item 6) = 0 is not supported with leafAreaIndex (item 7) = 2.5: a canopy "
                    "with leaves needs a height above 0"},
        StartUpCase{"displacement_reaches_height",
                    [](Deck& d) { d.site = "1 87000 0 0.1 0.8 15 2.5 6.6 20\n0 0 45.3\n"; },
                    "site.dat: the canopy's displacement height d = 23.615238 m reaches its height: this canopy is not "
                    "supported (canopyCover (item 5) = 0.8, canopyHeight (item 6) = 15, leafAreaIndex (item 7) = 2.5, "
                    "canopyType (item 9) = 20)"},
        StartUpCase{"roughness_not_positive", [](Deck& d) { d.site = "1 87000 0 0.1 1 15 800 6.6 -19\n0 0 45.3\n"; },
                    "site.dat: the canopy's roughness length z0c = -0.049831867 m is not above 0: this canopy is not "
                    "supported (canopyCover (item 5) = 1, canopyHeight (item 6) = 15, leafAreaIndex (item 7) = 800, "
                    "canopyType (item 9) = -19)"},
        StartUpCase{"rain_threshold_below_snow_threshold", [](Deck& d) { d.param.replace(0, 8, "-2.0 -1.0"); },
                    "param.dat: rainThreshold (item 1) = -2 must exceed snowThreshold (item 2) = -1: between the two "
                    "the precipitation is split into rain and snow"},
        StartUpCase{"zero_snow_density", [](Deck& d) { d.param.replace(d.param.find("450"), 3, "0"); },
                    "param.dat:1: item 7 (snowDensity): 0 is not a possible value: expected above 0 and below 917 "
                    "kg/m3"},
        StartUpCase{"zero_soil_heat_capacity", [](Deck& d) { d.param.replace(d.param.find("1700"), 4, "0"); },
                    "param.dat:1: item 8 (soilDensity): 0 is not a possible value: expected above 0 kg/m3"},
        StartUpCase{"end_of_file_in_skipped_record",
                    [](Deck& d) { d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n4 4 1\n"; },
                    "forcing.dat:5: end of file before item 1 (Ta) of skipped record 4: expected a real number"},
        StartUpCase{"missing_site_file",
                    [](Deck& d) { d.control = "forcing.dat\nout.dat\nparam.dat\nno.dat\ntf.dat\n1\n"; },
                    "cannot open the site file \"no.dat\": No such file or directory"},
        StartUpCase{"missing_transmission_file",
                    [](Deck& d) { d.control = "forcing.dat\nout.dat\nparam.dat\nsite.dat\nno.dat\n1\n"; },
                    "cannot open the transmission-factor file \"no.dat\": No such file or directory"},
        StartUpCase{"directory_as_input_file", [](Deck&) {}, "site.dat:1: cannot read the file: Is a directory",
                    [](const ScratchDir& dir) {
                      fs::remove(dir / "site.dat");
                      fs::create_directory(dir / "site.dat");
                    }},
        // Values that are not numbers, or not numbers of the kind expected.
        StartUpCase{"control_radiation_option_not_a_number",
                    [](Deck& d) { d.control.replace(d.control.rfind("1\n"), 1, "one"); },
                    "control.dat:6: item 1 (radiationOption): expected an integer, found \"one\""},
        StartUpCase{"site_value_not_a_number", [](Deck& d) { d.site.replace(d.site.find("87000"), 5, "87k"); },
                    "site.dat:1: item 2 (airPressure): expected a real number, found \"87k\""},
        StartUpCase{"transmission_coefficient_not_a_number", [](Deck& d) { d.tf.replace(d.tf.find("2.4"), 3, "x2.4"); },
                    "tf.dat:1: item 2 (tfC): expected a real number, found \"x2.4\""},
        StartUpCase{"transmission_month_not_an_integer", [](Deck& d) { d.tf = "0.8 2.4\n1.5 10.8\n"; },
                    "tf.dat:2: item 1 (month): expected an integer, found \"1.5\""},
        StartUpCase{"transmission_range_not_a_number", [](Deck& d) { d.tf = "0.8 2.4\n1 ten\n"; },
                    "tf.dat:2: item 2 (MonthlyRange): expected a real number, found \"ten\""},
        StartUpCase{"header_integer_not_an_integer",
                    [](Deck& d) { d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4.5 1\n"; },
                    "forcing.dat:2: item 2 (conductionMethod): expected an integer, found \"4.5\""},
        StartUpCase{"skipped_record_not_a_number",
                    [](Deck& d) {
                      d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n1 4 1\n";
                      d.records = "1 2 x 4 5 6 7\n" + d.records;
                    },
                    "forcing.dat:3: item 3 (V): expected a real number, found \"x\""},
        StartUpCase{"real_beyond_the_float_range", [](Deck& d) { d.param.replace(d.param.find(" 450 "), 5, " 1e39 "); },
                    "param.dat:1: item 7 (snowDensity): expected a real number within the range of a 4-byte real, "
                    "found \"1e39\""},
        StartUpCase{"integer_beyond_the_integer_range",
                    [](Deck& d) { d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n99999999999 4 1\n"; },
                    "forcing.dat:2: item 1 (skipCount): expected an integer within the range of a 4-byte integer, "
                    "found \"99999999999\""},
        // Files that end too early.
        StartUpCase{"control_file_without_radiation_option",
                    [](Deck& d) { d.control = "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n"; },
                    "control.dat:5: end of file before item 1 (radiationOption) of the radiation option: expected an "
                    "integer"},
        StartUpCase{"control_file_with_three_names", [](Deck& d) { d.control = "forcing.dat\nout.dat\nparam.dat\n"; },
                    "control.dat:3: end of file before item 4 (site file name) of the five file names: expected a "
                    "text"},
        StartUpCase{"parameter_file_with_31_values", [](Deck& d) { d.param.erase(d.param.rfind(" 0.5\n"), 4); },
                    "param.dat:2: end of file before item 32 (windExtinction) of the model parameters: expected a real "
                    "number"},
        StartUpCase{"site_file_with_8_values", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6\n"; },
                    "site.dat:1: end of file before item 9 (canopyType) of the site values: expected a real number"},
        StartUpCase{"transmission_file_without_tfC", [](Deck& d) { d.tf = "0.8\n"; },
                    "tf.dat:1: end of file before item 2 (tfC) of the transmission coefficients: expected a real "
                    "number"},
        StartUpCase{"forcing_first_header_read_cut",
                    [](Deck& d) {
                      d.header = "1 15 2006 0 1 -2000 0.2\n";
                      d.records.clear();
                    },
                    "forcing.dat:1: end of file before item 8 (tausn) of the first header read (start time, time "
                    "step, initial state): expected a real number"},
        StartUpCase{"forcing_without_second_header_read",
                    [](Deck& d) {
                      d.header = "1 15 2006 0 1 -2000 0.2 0.5 0 -9999\n";
                      d.records.clear();
                    },
                    "forcing.dat:1: end of file before item 1 (skipCount) of the second header read (skip count, "
                    "conduction method, ground heat option): expected an integer"},
        // Values outside what the model supports.
        StartUpCase{"negative_time_step", [](Deck& d) { d.header = "1 15 2006 0 -1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 5 (dt): the time step -1 hours is not supported: it must be above 0 and at "
                    "most 24 hours"},
        StartUpCase{"time_step_too_short_for_the_histories",
                    [](Deck& d) { d.header = "1 15 2006 0 1e-9 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat: the time step is too short: a day would hold more steps than the run can keep"},
        StartUpCase{"header_hour_beyond_the_day",
                    [](Deck& d) { d.header = "1 15 2006 1e30 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 4 (hour): the hour 1e+30 is not an hour of the day (0 to below 24)"},
        StartUpCase{"header_hour_24", [](Deck& d) { d.header = "1 15 2006 24 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 4 (hour): the hour 24 is not an hour of the day (0 to below 24)"},
        StartUpCase{"header_negative_hour", [](Deck& d) { d.header = "1 15 2006 -1 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 4 (hour): the hour -1 is not an hour of the day (0 to below 24)"},
        StartUpCase{"header_day_at_the_integer_limit",
                    [](Deck& d) { d.header = "12 2147483647 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 2 (day): the day 2147483647 is not supported: it must lie in 1 to 100000"},
        StartUpCase{"header_day_0", [](Deck& d) { d.header = "1 0 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 2 (day): the day 0 is not supported: it must lie in 1 to 100000"},
        StartUpCase{"header_year_at_the_integer_limit",
                    [](Deck& d) { d.header = "12 31 2147483647 23 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 3 (year): the year 2147483647 is not supported: it must lie in -1000000 to "
                    "1000000"},
        StartUpCase{"header_month_0", [](Deck& d) { d.header = "0 15 2006 0 1 -2000 0.2 0.5 0 -9999\n0 4 1\n"; },
                    "forcing.dat:1: item 1 (month): the month 0 is not a month of the year (1 to 12)"},
        StartUpCase{"transmission_month_0", [](Deck& d) { d.tf = "0.8 2.4\n0 10.8\n"; },
                    "tf.dat:2: item 1 (month): the month 0 is not a month of the year (1 to 12)"},
        StartUpCase{"rain_threshold_equal_to_snow_threshold", [](Deck& d) { d.param.replace(0, 8, "-1.0 -1.0"); },
                    "param.dat: rainThreshold (item 1) = -1 must exceed snowThreshold (item 2) = -1: between the two "
                    "the precipitation is split into rain and snow"},
        StartUpCase{"negative_snow_density", [](Deck& d) { d.param.replace(d.param.find(" 450 "), 5, " -450 "); },
                    "param.dat:1: item 7 (snowDensity): -450 is not a possible value: expected above 0 and below "
                    "917 kg/m3"},
        StartUpCase{
            "negative_slope_of_90_degrees", [](Deck& d) { d.site = "1 87000 0 0.1 0 0 0 6.6 1\n-90 0 45.3\n"; },
            "site.dat: slope = -90 degrees is not supported: the slope must be at most 60 degrees in "
            "magnitude"
            " (snow does not lie on steeper slopes, and the sun's radiation per unit of ground area, scaled by 1 / "
            "cos(slope), would exceed twice the solar constant)"}),
    [](const ::testing::TestParamInfo<StartUpCase>& testCase) { return std::string(testCase.param.name); });

TEST(StartUpFailure, AnEmptyTypedControlFileNameIsAMissingFile) {
  ScratchDir dir;
  Deck().writeTo(dir);
  const ProgramResult result = run(dir, {}, "\n");
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(" give filename of input files\n", result.out);
  EXPECT_EQ("pointsnow: cannot open the control file \"\": No such file or directory\n", result.err);
}

// A control file in another folder names its files relative to the current
// directory, as the program takes them: a name that cannot be opened says where
// it was looked for. A forcing file given as the control file is recognised by
// its "names", which are numbers.
TEST(StartUpFailure, AFileThatCannotBeOpenedSaysWhereItWasLookedFor) {
  ScratchDir dir;
  const Deck deck;
  fs::create_directory(dir / "site");
  writeFile(dir / "site" / "control.dat", deck.control);
  writeFile(dir / "site" / "forcing.dat", deck.header + deck.records);
  ProgramResult result = run(dir, {"site/control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "pointsnow: cannot open the parameter file \"param.dat\": No such file or directory (looked for in the "
      "current directory, " +
          fs::canonical(dir.path()).string() +
          ": relative names in a control file are taken from the current directory, not from the folder site "
          "of the control file)\n",
      result.err);
  writeFile(dir / "param.dat", deck.param);
  writeFile(dir / "site.dat", deck.site);
  writeFile(dir / "tf.dat", deck.tf);
  result = run(dir, {"site/control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(0u, result.err.find("pointsnow: cannot open the forcing file \"forcing.dat\": No such file or directory "
                                "(looked for in the current directory, "))
      << result.err;

  result = run(dir, {"site/forcing.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "pointsnow: cannot open the parameter file \"2006\": No such file or directory (site/forcing.dat looks "
      "like a forcing file, not a control file: the five file names it gives, \"1\", \"15\", \"2006\", \"0\" "
      "and \"1\", are numbers; a control file names the forcing, output, parameter, site and transmission-factor "
      "files, then gives the radiation option)\n",
      result.err);
}

// Failures after the first record: the output file holds exactly what a clean
// run over the records before the failing one writes, and nothing else.
struct LaterFailureCase {
  const char* name;
  Deck (*deck)();
  std::size_t recordsBefore;  // records processed before the failure
  int status;
  const char* err;      // standard error
  const char* lastOut;  // last console line; empty: nothing on the console
};

void PrintTo(const LaterFailureCase& c, std::ostream* os) { *os << c.name; }

Deck badValueInTheFifthRecord() {
  Deck deck;
  deck.records += "-6.0 0 2.0 0.8 10.3 0 -210 3.0 823.7\n-6.3 0 2.0 0.8O 10.3 0 -217.4 3.0 823.7\n";
  deck.records += "-6.3 0 2.0 0.8 10.3 0 -217.4 3.0 823.7\n";
  return deck;
}

Deck negativeDiurnalRangeInTheFourthRecord() {
  Deck deck;
  deck.records += "-6.3 0 2.0 0.8 -0.5 0 -217.4 3.0 823.7\n-6.3 0 2.0 0.8 10.3 0 -217.4 3.0 823.7\n";
  return deck;
}

// The fourth record with one value no measurement can give, in a column the
// options use (radiation option 1: the diurnal range and the measured shortwave).
template <int Item, const char* Value>
Deck impossibleValueInTheFourthRecord() {
  Deck deck;
  std::string record[] = {"-6.3", "0", "2.0", "0.8", "10.3", "0", "-217.4", "3.0", "823.7"};
  record[Item - 1] = Value;
  std::string line;
  for (const std::string& value : record) line += (line.empty() ? "" : " ") + value;
  deck.records += line + "\n-6.3 0 2.0 0.8 10.3 0 -217.4 3.0 823.7\n";
  return deck;
}
constexpr char percent[] = "85";
constexpr char kelvin[] = "268.5";
constexpr char negative[] = "-0.001";
constexpr char huge[] = "1e30";
constexpr char tooBright[] = "9000";

class LaterFailure : public ::testing::TestWithParam<LaterFailureCase> {};

TEST_P(LaterFailure, KeepsTheWholeRecordsBeforeIt) {
  const LaterFailureCase& c = GetParam();
  const Deck deck = c.deck();
  Deck before = deck;
  before.records = joinLines(recordLines(deck), c.recordsBefore);
  const std::string expected = cleanRunOutput(before);
  ASSERT_FALSE(expected.empty());

  ScratchDir dir;
  deck.writeTo(dir);
  writeFile(dir / "out.dat", earlierOutput);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(c.status, result.status);
  EXPECT_EQ(c.err, result.err);
  if (*c.lastOut == '\0') {
    EXPECT_EQ("", result.out);
  } else {
    ASSERT_FALSE(lines(result.out).empty());
    EXPECT_EQ(c.lastOut, lines(result.out).back());
  }
  EXPECT_EQ(std::string::npos, result.out.find("TOTAL MASS BALANCE ERROR"));
  EXPECT_TRUE(readFile(dir / "out.dat") == expected) << "the output is not that of the records before the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LaterFailure,
    ::testing::Values(
        LaterFailureCase{"value_not_a_number", badValueInTheFifthRecord, 4, 2,
                         "pointsnow: forcing.dat:7: item 4 (RH): expected a real number, found \"0.8O\"\n", ""},
        LaterFailureCase{"negative_diurnal_range", negativeDiurnalRangeInTheFourthRecord, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 5 (diurnalRange): a negative diurnal temperature "
                         "range (-0.5 C) gives no atmospheric transmission factor\n",
                         ""},
        LaterFailureCase{"humidity_in_percent", impossibleValueInTheFourthRecord<4, percent>, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 4 (RH): 85 is not a possible value: expected from "
                         "0 to 1.1; it looks like percent (a fraction is expected: 0.85 for 85 %)\n",
                         ""},
        LaterFailureCase{"air_temperature_in_kelvin", impossibleValueInTheFourthRecord<1, kelvin>, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 1 (Ta): 268.5 is not a possible value: expected "
                         "from -100 to 70 C; it looks like kelvin (degrees C are expected: 268.5 K is -4.65 C)\n",
                         ""},
        LaterFailureCase{"negative_precipitation", impossibleValueInTheFourthRecord<2, negative>, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 2 (P): -0.001 is not a possible value: expected "
                         "from 0 to 1 m/hr\n",
                         ""},
        LaterFailureCase{"wind_beyond_any_storm", impossibleValueInTheFourthRecord<3, huge>, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 3 (V): 1e+30 is not a possible value: expected from "
                         "0 to 120 m/s\n",
                         ""},
        LaterFailureCase{"shortwave_above_the_sun", impossibleValueInTheFourthRecord<6, tooBright>, 3, 2,
                         "pointsnow: forcing.dat:6: record 4, item 6 (QsiObs): 9000 is not a possible value: expected "
                         "from -100 to 5400 kJ/m2/hr\n",
                         ""},
        LaterFailureCase{"negative_melt_outflow", negativeMeltOutflowDeck, recordsBeforeTheStop, 1,
                         "pointsnow: warning: param.dat: snowDensity (item 7) = 900 is possible but seldom (plausible: "
                         "from 50 to 700 kg/m3)\n",
                         " FMELT is NEGATIVE!"}),
    [](const ::testing::TestParamInfo<LaterFailureCase>& testCase) { return std::string(testCase.param.name); });

// A failure in the first record: no record was written, so an existing output
// file keeps its content and a new one stays empty.
TEST(LaterFailure, ABadFirstRecordWritesNoRecord) {
  Deck deck;
  deck.records = "-4.8 0 1.0 0.80 10.3 0 -168.8 2.9 n/a\n" + deck.records;
  for (const bool outputExists : {true, false}) {
    ScratchDir dir;
    deck.writeTo(dir);
    if (outputExists) writeFile(dir / "out.dat", earlierOutput);
    const ProgramResult result = run(dir, {"control.dat"});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("pointsnow: forcing.dat:3: item 9 (QliObs): expected a real number, found \"n/a\"\n", result.err);
    EXPECT_EQ(outputExists ? earlierOutput : "", readFile(dir / "out.dat"));
  }
}

// A step that leaves a carried value that is not a finite number (here an
// energy content no pack can hold) stops the run as the model stops it: a
// console line naming the value and the step, status 1, and no record of
// that step, so an existing output file keeps its content.
TEST(NonFiniteState, StopsTheRunBeforeTheStepIsWritten) {
  Deck deck;
  deck.header = "1 15 2006 0 1 3e38 0.2 0.5 0 -9999\n0 4 1\n";
  ScratchDir dir;
  deck.writeTo(dir);
  writeFile(dir / "out.dat", earlierOutput);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(1, result.status);
  ASSERT_FALSE(lines(result.out).empty());
  EXPECT_EQ(" Ub is not a finite number after step 1 ending 2006 1 15 at hour 1: the run stops",
            lines(result.out).back());
  EXPECT_EQ(std::string::npos, result.out.find("TOTAL MASS BALANCE ERROR"));
  EXPECT_EQ(std::string::npos, result.err.find("error")) << result.err;
  EXPECT_EQ(earlierOutput, readFile(dir / "out.dat"));
}

// A value possible but seldom runs, with one warning for its column on
// standard error: how many records, the first and the worst.
TEST(SeldomValue, RunsWithOneWarningPerColumn) {
  Deck deck;
  deck.records += "-6.3 0 45 0.8 10.3 0 -217.4 3.0 823.7\n-6.3 0 60 0.8 10.3 0 -217.4 3.0 823.7\n";
  deck.records += "-6.3 0 50 0.8 10.3 0 -217.4 3.0 823.7\n";
  ScratchDir dir;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  const std::string warning =
      "pointsnow: warning: forcing.dat: V (item 3): 3 records with a value possible but seldom (plausible: from 0 to "
      "40 m/s): the first record 4, line 6 (45), the worst record 5, line 7 (60)\n";
  EXPECT_EQ(warning, result.err);
  EXPECT_EQ(0u, lines(result.out).back().rfind(" TOTAL MASS BALANCE ERROR =", 0));
  EXPECT_EQ(6u * 3u, lines(readFile(dir / "out.dat")).size());

  // Records skipped by the header count, as in a refusal: the same records
  // and lines are named.
  deck.header = deck.header.substr(0, deck.header.find('\n') + 1) + "2 4 1\n";
  ScratchDir skipping;
  deck.writeTo(skipping);
  EXPECT_EQ(warning, run(skipping, {"control.dat"}).err);
}

TEST(IncompleteLastRecord, IsLeftOutAndTheRunSucceeds) {
  Deck deck;
  const std::string expected = cleanRunOutput(deck);
  deck.records += "-7.0 0 1.0 0.8\n10.3 0 -200";  // seven of nine values, over two lines
  ScratchDir dir;
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  ASSERT_FALSE(lines(result.out).empty());
  EXPECT_EQ(0u, lines(result.out).back().rfind(" TOTAL MASS BALANCE ERROR =", 0));
  EXPECT_TRUE(readFile(dir / "out.dat") == expected);
}

// Output files that cannot be opened or written: status 3 and the reason.
TEST(OutputFailure, ADirectoryAsOutputFileIsLeftAsItWas) {
  ScratchDir dir;
  Deck deck;
  deck.control = "forcing.dat\nresults\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  fs::create_directory(dir / "results");
  writeFile(dir / "results" / "kept.txt", earlierOutput);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot open the output file \"results\": Is a directory\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(earlierOutput, readFile(dir / "results" / "kept.txt"));
}

TEST(OutputFailure, AReadOnlyOutputFileKeepsItsBytes) {
  ScratchDir dir;
  Deck().writeTo(dir);
  writeFile(dir / "out.dat", earlierOutput);
  fs::permissions(dir / "out.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ProgramResult result;
  if (!runUnprivileged(dir, {POINTSNOW_PROGRAM, "control.dat"}, result)) {
    GTEST_SKIP() << "cannot run the program without the privilege to write a read-only file";
  }
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot open the output file \"out.dat\": Permission denied\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(earlierOutput, readFile(dir / "out.dat"));
}

// A disk that fills during the run (here a file size limit of 16 KiB, as a
// shell's ulimit -f sets it): status 3, the reason, and the records that
// reached the disk, whole; a record cut off by the full disk is removed.
TEST(OutputFailure, ADiskThatFillsDuringTheRunKeepsWholeRecords) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to set the file size limit";
  Deck deck;
  const std::vector<std::string> records = recordLines(deck);
  deck.records.clear();
  for (int n = 0; n < 60; ++n) deck.records += records[static_cast<std::size_t>(n) % records.size()] + "\n";
  const std::string complete = cleanRunOutput(deck);
  ASSERT_GT(complete.size(), std::size_t{16384});

  ScratchDir dir;
  deck.writeTo(dir);
  const ProgramResult result = runProgram(
      "/bin/bash", {"-c", std::string("ulimit -f 16 && trap '' XFSZ && exec '") + POINTSNOW_PROGRAM + "' control.dat"},
      dir.path());
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot write the output file \"out.dat\": File too large\n", result.err);
  const std::string kept = readFile(dir / "out.dat");
  EXPECT_LE(kept.size(), std::size_t{16384});
  EXPECT_EQ(0u, lines(kept).size() % 3) << "a record is cut off";
  EXPECT_TRUE(complete.compare(0, kept.size(), kept) == 0) << "the records kept are not those of a clean run";
  EXPECT_FALSE(kept.empty());
}

// The same limit without anything ignoring SIGXFSZ for the program: it is a
// write error all the same, and the state is not written, no temporary left.
TEST(OutputFailure, AFileSizeLimitIsAWriteErrorWithoutATemporaryLeft) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to set the file size limit";
  Deck deck;
  const std::vector<std::string> records = recordLines(deck);
  deck.records.clear();
  for (int n = 0; n < 60; ++n) deck.records += records[static_cast<std::size_t>(n) % records.size()] + "\n";
  ScratchDir dir;
  deck.writeTo(dir);
  const ProgramResult result = runProgram(
      "/bin/bash",
      {"-c", std::string("ulimit -f 16 && exec '") + POINTSNOW_PROGRAM + "' --save-state state.txt control.dat"},
      dir.path());
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot write the output file \"out.dat\": File too large\n", result.err);
  EXPECT_EQ(0u, lines(readFile(dir / "out.dat")).size() % 3) << "a record is cut off";
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("state")) << entry.path();
  }
}

// Two runs naming one output file: the second is refused before it empties
// or writes anything (here the first is stood for by a lock on the file).
TEST(OutputFailure, AnOutputFileAnotherRunWritesIsRefused) {
  ScratchDir dir;
  Deck().writeTo(dir);
  writeFile(dir / "out.dat", earlierOutput);
  const int held = ::open((dir / "out.dat").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  const ProgramResult result = run(dir, {"control.dat"});
  ::close(held);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: the output file \"out.dat\" is being written by another run: refusing to write it too\n",
            result.err);
  EXPECT_EQ(earlierOutput, readFile(dir / "out.dat"));
}

// Console lines that cannot reach standard output (a closed pipe or
// descriptor) end the run with a message and status 3, not in silence.
TEST(OutputFailure, AConsoleThatCannotBeWrittenIsReported) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to close the standard output";
  ScratchDir dir;
  Deck().writeTo(dir);
  const ProgramResult result = runProgram(
      "/bin/bash", {"-c", std::string("exec >&- && exec '") + POINTSNOW_PROGRAM + "' control.dat"}, dir.path());
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot write the console lines to standard output (a closed pipe or a full disk)\n",
            result.err);
}

// Endless or huge input ends with a message naming the line, memory bounded.
TEST(StartUpFailure, AnEndlessInputIsRefusedNamingTheLine) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  ScratchDir dir;
  Deck deck;
  deck.control = "/dev/zero\nout.dat\nparam.dat\nsite.dat\ntf.dat\n1\n";
  deck.writeTo(dir);
  const ProgramResult result = run(dir, {"control.dat"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow: /dev/zero:1: the line is longer than 1048576 bytes, far beyond any line of an input file\n",
            result.err);
  Deck().writeTo(dir);
  const ProgramResult state = run(dir, {"--start-state", "/dev/zero", "control.dat"});
  EXPECT_EQ(2, state.status);
  EXPECT_NE(std::string::npos, state.err.find("longer than any state")) << state.err;
  if (access("/bin/bash", X_OK) == 0) {
    const ProgramResult typed =
        runProgram("/bin/bash", {"-c", std::string("exec '") + POINTSNOW_PROGRAM + "' < /dev/zero"}, dir.path());
    EXPECT_EQ(2, typed.status);
    EXPECT_EQ("pointsnow: the typed control file name is longer than 65536 bytes, far beyond any file name\n",
              typed.err);
  }
}

// A --save-state naming a folder is refused before the run writes anything.
TEST(StartUpFailure, ASaveStateNamingAFolderIsRefusedBeforeTheRun) {
  ScratchDir dir;
  Deck().writeTo(dir);
  fs::create_directory(dir / "states");
  const ProgramResult result = run(dir, {"--save-state", "states", "control.dat"});
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("pointsnow: cannot write the state file \"states\": it is a folder (the state is a file of its own)\n",
            result.err);
  EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

// coltab: a table that cannot be written keeps the earlier table.
TEST(ColtabFailure, AReadOnlyTableKeepsItsBytes) {
  ScratchDir dir;
  writeFile(dir / "out.dat", earlierOutput);
  writeFile(dir / "table.txt", "an earlier table\n");
  fs::permissions(dir / "table.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ProgramResult result;
  if (!runUnprivileged(dir, {COLTAB_PROGRAM, "out.dat", "table.txt"}, result)) {
    GTEST_SKIP() << "cannot run the program without the privilege to write a read-only file";
  }
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("Error opening output file\n", result.err);
  EXPECT_EQ("an earlier table\n", readFile(dir / "table.txt"));
}

// coltab on the output a stopped run kept: whole rows, one per record.
TEST(ColtabFailure, TheRecordsOfAStoppedRunTabulateIntoWholeRows) {
  ScratchDir dir;
  negativeMeltOutflowDeck().writeTo(dir);
  ASSERT_EQ(1, run(dir, {"control.dat"}).status);
  const ProgramResult result = runProgram(COLTAB_PROGRAM, {"out.dat", "table.txt"}, dir.path());
  EXPECT_EQ(0, result.status) << result.err;
  const std::vector<std::string> rows = lines(readFile(dir / "table.txt"));
  ASSERT_EQ(1 + recordsBeforeTheStop + 1, rows.size());  // header, the rows, the closing empty row
  for (std::size_t n = 1; n <= recordsBeforeTheStop; ++n) {
    EXPECT_EQ(67u, testing::words(rows[n]).size()) << "row " << n;
  }
  EXPECT_EQ("", rows.back());
}

}  // namespace
}  // namespace pointsnow

namespace pointsnow {
namespace {

// A saved state whose clock or step count the run cannot carry on from (a
// state edited by hand, or damaged): status 2, the line and the value, and
// the output file untouched.
TEST(StateFileFailure, AClockOrCountTheRunCannotCarryOnFromIsRefused) {
  const struct {
    const char* line;     // replaces the state file's line of that value
    const char* message;  // after "pointsnow: state.txt:"
  } cases[] = {
      {"month 13 -", "8: the month 13 is not a month of the year (1 to 12)"},
      {"month 0 -", "8: the month 0 is not a month of the year (1 to 12)"},
      {"day 2147483647 -", "9: the day 2147483647 is not supported: it must lie in 1 to 100000"},
      {"year -2147483648 -", "7: the year -2147483648 is not supported: it must lie in -1000000 to 1000000"},
      {"hour 24 hr", "10: the hour 24 is not an hour of the day (0 to below 24)"},
      {"hour 2147483647 hr", "10: the hour 2147483648 is not an hour of the day (0 to below 24)"},
      {"steps 9223372036854775807 -",
       "11: 9223372036854775807 steps is not supported: a saved run holds at most 1000000000000000"},
  };
  ScratchDir dir;
  Deck().writeTo(dir);
  ASSERT_EQ(0, run(dir, {"--save-state", "saved.txt", "control.dat"}).status);
  const std::vector<std::string> saved = lines(readFile(dir / "saved.txt"));
  for (const auto& c : cases) {
    const std::string name = std::string(c.line).substr(0, std::string(c.line).find(' ') + 1);
    std::string edited;
    for (const std::string& line : saved) edited += (line.rfind(name, 0) == 0 ? std::string(c.line) : line) + "\n";
    writeFile(dir / "state.txt", edited);
    writeFile(dir / "out.dat", earlierOutput);
    const ProgramResult result = run(dir, {"--start-state", "state.txt", "control.dat"});
    EXPECT_EQ(2, result.status) << c.line;
    EXPECT_EQ(std::string("pointsnow: state.txt:") + c.message + "\n", result.err);
    EXPECT_EQ(earlierOutput, readFile(dir / "out.dat")) << c.line;
  }
}

// A continued run reads its forcing as the steps after the saved one: a
// forcing file whose header does not start at the saved clock (the whole
// season again, say) is refused naming both times.
TEST(StateFileFailure, AForcingThatDoesNotStartWhereTheSavedRunEndedIsRefused) {
  ScratchDir dir;
  Deck deck;
  deck.writeTo(dir);
  ASSERT_EQ(0, run(dir, {"--save-state", "state.txt", "control.dat"}).status);
  writeFile(dir / "out.dat", earlierOutput);
  const ProgramResult again = run(dir, {"--start-state", "state.txt", "control.dat"});
  EXPECT_EQ(2, again.status);
  EXPECT_EQ(
      "pointsnow: forcing.dat: the forcing starts at 2006-01-15 hour 0, state.txt ends at 2006-01-15 hour 3: a "
      "continued run's forcing must start where the saved run ended (its header giving that date and hour)\n",
      again.err);
  EXPECT_EQ(earlierOutput, readFile(dir / "out.dat"));

  deck.header = "1 15 2006 3 1 -2000 0.2 0.5 0 -9999\n0 4 1\n";
  deck.writeTo(dir);
  const ProgramResult continued = run(dir, {"--start-state", "state.txt", "control.dat"});
  EXPECT_EQ(0, continued.status) << continued.err;
  EXPECT_EQ(9u, lines(readFile(dir / "out.dat")).size());
}

}  // namespace
}  // namespace pointsnow
