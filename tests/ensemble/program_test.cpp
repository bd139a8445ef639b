// pointsnow-ensemble run as a user runs it, in a scratch directory: every
// member's --outputs files against pointsnow's run of the same deck, byte for
// byte and in both modes; the summary against its definitions applied to
// those files; several threads against one; the exit statuses and what each
// failure leaves; the refusal to write over an input; the interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pointsnow/deck.hpp"
#include "tests/ensemble/ensemble_support.hpp"
#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::copyDeck;
using testing::csvRows;
using testing::ProgramResult;
using testing::readFile;
using testing::recordedDeck;
using testing::ScratchDir;
using testing::writeFile;

// Starts the ensemble program and pointsnow as child processes in scratch directories and judges
// them by what they leave: exit status, the two output streams, the summary and the members'
// files. Helpers write decks, run one of the programs or turn values into the text the summary
// uses; the tests then compare files byte for byte or rows cell by cell. Most runs go through
// runProgram, which hands back the finished result, while the interruption tests use start and
// waitFor to send signals to a running program. Relative names in arguments and messages are
// relative to the scratch directory, the child's working directory.
ProgramResult ensemble(const ScratchDir& dir, const std::vector<std::string>& args) {
  return testing::runProgram(POINTSNOW_ENSEMBLE_PROGRAM, args, dir.path());
}

// The deck folder is the working directory, so control.dat is found by its bare name and the
// output file out.dat lands beside it. A test that checks for the absence of out.dat has to do so
// before this call.
ProgramResult pointsnowIn(const fs::path& deck, bool conserveMass) {
  std::vector<std::string> args;
  if (conserveMass) args.push_back("--conserve-mass");
  args.push_back("control.dat");
  return testing::runProgram(POINTSNOW_PROGRAM, args, deck);
}

// Without a precision, to_chars writes the fewest digits that read back to the same float, so
// equal text means an equal value. It adds no terminating zero, hence the string is built from the
// range up to the returned end; 32 characters are ample for a float.
std::string shortest(float value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Writes the parameter and site files of a deck from values: the shortest
// text of each float, which the deck's reader reads back to the same float.
void writeValues(const fs::path& deck, const RunInputs& inputs) {
  std::string param;
  // Positions count from 1, as in the members file's param1 to param32, so the loop includes
  // count.
  for (int n = 1; n <= ModelParams::count; ++n) param += shortest(inputs.params(n)) + " ";
  writeFile(deck / "param.dat", param + "\n");
  std::string site;
  for (int n = 1; n <= SiteVars::count; ++n) site += shortest(inputs.site(n)) + " ";
  // The geometry follows the site values on a line of its own, in the order slope, aspect,
  // latitude.
  site += "\n" + shortest(inputs.geometry.slope) + " " + shortest(inputs.geometry.aspect) + " " +
          shortest(inputs.geometry.latitude) + "\n";
  writeFile(deck / "site.dat", site);
}

float forcingTimeStep(const fs::path& deck) {
  return readDeck((deck / "control.dat").string(), RelativeNames::fromControlFolder).inputs.header.dt;
}

// Zero-padded to the summary's form, so 20 April 2006 gives 2006-04-20.
std::string dateText(const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// The summary row's numbers as its definitions give them from the output file.
void expectSummaryOfOutput(const std::vector<std::string>& row, const MemberSummary& expected) {
  // Stops this helper before a short row is indexed beyond its end; the calling test goes on.
  // Cells 0 to 2, the name, status and message, are left to the caller.
  ASSERT_GE(row.size(), 12u);
  EXPECT_EQ(std::to_string(expected.steps), row[3]);
  EXPECT_EQ(shortest(expected.peakSwe), row[4]);
  EXPECT_EQ(dateText(expected.peakDate), row[5]);
  // A run without a melt-out has an empty cell here, not a date.
  EXPECT_EQ(expected.meltOutDate ? dateText(*expected.meltOutDate) : "", row[6]);
  EXPECT_EQ(shortest(expected.cumPrecip), row[7]);
  EXPECT_EQ(shortest(expected.cumSublimation), row[8]);
  EXPECT_EQ(shortest(expected.cumCanopySublimation), row[9]);
  EXPECT_EQ(shortest(expected.cumMelt), row[10]);
  EXPECT_EQ(shortest(expected.massBalanceError), row[11]);
}

// ---- outputs and summary against pointsnow

// Decks of every kind the recorded decks cover: radiation options, conduction
// methods, ground heat options, time steps, skipped records, open, forest and
// sloped sites, console reports, the free-format layouts.
const char* const outputDecks[][2] = {
    {"reference", "open_hourly_rad1"},          {"reference", "forest_dt3_rad0_cond2"},
    {"reference", "forest_daily_loaded"},       {"reference", "open_dt6_rad3_ground2"},
    {"reference", "slope_south_ground3_cond1"}, {"reference", "freeformat_layout"},
    {"golden", "open_rad1_cond2_ground2_dt6"},  {"golden", "forest_no_cover_rad1_cond4_dt1"},
    {"golden", "open_rad3_cond0_dt6"},          {"golden", "forest_rad1_cond1_ground2_dt1"},
    {"golden", "forest_rad3_cond4_ground3_dt1"}};

// The parameter is the mode: true runs both programs with --conserve-mass.
class EnsembleOutputs : public ::testing::TestWithParam<bool> {};

// Every member has a twin deck on disk that says the same thing in plain files. The ensemble runs
// all members at once, then pointsnow runs the twins one by one, and the output file, the console
// and the summary row of each pair must agree.
TEST_P(EnsembleOutputs, AreThoseOfPointsnowForTheSameDeckAndTheSummaryFollowsFromThem) {
  const bool conserveMass = GetParam();
  ScratchDir dir;
  copyDeck(recordedDeck("golden", "example_conifer_forest"), dir / "base");
  struct Expected {
    std::string member;
    fs::path deck;  // where pointsnow runs the member's deck
  };
  // Filled in step with the rows of the members text, because the summary rows are matched to this
  // list by index.
  std::vector<Expected> expected{{"base", dir / "base"}};
  std::string members = "member,control,snowDensity,driftFactor,param32\nbase,,,,\n";
  for (const auto& [set, name] : outputDecks) {
    const fs::path deck = dir / "decks" / name;
    copyDeck(recordedDeck(set, name), deck);
    members += std::string(name) + ",decks/" + name + "/control.dat,,,\n";
    expected.push_back({name, deck});
    // A variant: the members file changes a parameter and a site value; for
    // pointsnow the changed values are written into a copy of the deck.
    const std::string variant = std::string(name) + "-v";
    // The twin lives outside the deck the member refers to: the member must get its changes from
    // the members file alone, with the deck's own files left as recorded.
    const fs::path variantDeck = dir / "variants" / variant;
    copyDeck(deck, variantDeck);
    Deck read = readDeck((deck / "control.dat").string(), RelativeNames::fromControlFolder);
    read.inputs.params.snowDensity = 333.3f;
    read.inputs.site.driftFactor = 1.25f;
    // Rewrites param.dat and site.dat with the changed values; the control, tf and forcing files
    // stay the copies made above.
    writeValues(variantDeck, read.inputs);
    // The text 333.3 has to read to the same float as the literal 333.3f used for the twin, or the
    // two outputs would drift apart. The last cell is empty, so param32 keeps the deck's value.
    members += variant + ",decks/" + name + "/control.dat,333.3,1.25,\n";
    expected.push_back({variant, variantDeck});
  }
  // No control cell, so the change applies to the base deck. The value is set by position here and
  // by the name windExtinction in the twin, which also ties param32 to that field.
  members += "wind,,,,0.75\n";
  {
    const fs::path deck = dir / "variants" / "wind";
    copyDeck(dir / "base", deck);
    Deck read = readDeck((deck / "control.dat").string(), RelativeNames::fromControlFolder);
    read.inputs.params.windExtinction = 0.75f;
    writeValues(deck, read.inputs);
    expected.push_back({"wind", deck});
  }
  writeFile(dir / "members.csv", members);

  // With three threads the members may finish in another order than they were listed; the summary
  // must still follow the members file.
  std::vector<std::string> args{"--threads", "3", "--outputs", "out"};
  if (conserveMass) args.push_back("--conserve-mass");
  for (const char* name : {"base/control.dat", "members.csv", "summary.csv"}) args.push_back(name);
  const ProgramResult result = ensemble(dir, args);
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);  // no progress line when standard error is not a terminal
  EXPECT_EQ("", result.out);
  const std::vector<std::vector<std::string>> rows = csvRows(readFile(dir / "summary.csv"));
  ASSERT_EQ(expected.size(), rows.size());

  for (std::size_t n = 0; n < expected.size(); ++n) {
    const Expected& member = expected[n];
    SCOPED_TRACE(member.member);
    // The output file the control file names is not the ensemble's.
    EXPECT_FALSE(fs::exists(member.deck / "out.dat"));
    // Creates out.dat in the twin's folder, which is why its absence is checked first.
    const ProgramResult program = pointsnowIn(member.deck, conserveMass);
    ASSERT_EQ(0, program.status) << program.err;
    const std::string output = readFile(member.deck / "out.dat");
    // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
    // files.
    EXPECT_TRUE(output == readFile(dir / "out" / (member.member + ".dat"))) << "the output file differs";
    EXPECT_EQ(program.out, readFile(dir / "out" / (member.member + ".console")));

    EXPECT_EQ(member.member, rows[n][0]);
    EXPECT_EQ("ok", rows[n][1]);
    EXPECT_EQ("", rows[n][2]);
    // The output's canopy sublimation is a rate, so its sum needs the time step, which is read
    // from the twin's forcing header.
    expectSummaryOfOutput(rows[n], testing::summaryOfOutput(output, forcingTimeStep(member.deck)));
  }
}

// Bool yields false, then true, giving the tests named classic and conserve_mass.
INSTANTIATE_TEST_SUITE_P(Modes, EnsembleOutputs, ::testing::Bool(),
                         [](const auto& mode) { return mode.param ? "conserve_mass" : "classic"; });

TEST(EnsembleThreads, SeveralThreadsGiveTheBytesOfOne) {
  ScratchDir dir;
  copyDeck(recordedDeck("reference", "forest_dt3_rad0_cond2"), dir / "forest");
  copyDeck(recordedDeck("reference", "open_hourly_rad1"), dir / "open");
  std::string members = "member,control,snowDensity,canopyCover,radiationOption\n";
  // The three remainders mix decks and overrides differently from row to row. For n = 9, 9 % 3 = 0
  // picks the open deck, 250 + 90 = 340 is the density, 9 % 4 = 1 sets the canopy cover to 0.3,
  // and 9 % 5 = 4 leaves the radiation option empty.
  for (int n = 0; n < 24; ++n) {
    members += testing::memberName(n) + "," + (n % 3 == 0 ? "open/control.dat" : "") + "," +
               std::to_string(250 + 10 * n) + "," + (n % 4 == 1 ? "0.3" : "") + "," + (n % 5 == 2 ? "0" : "") + "\n";
  }
  // A density of 0 is refused at start-up, so both runs end with status 1 and the comparison also
  // covers a failed row.
  members += "bad,,0,,\n";  // a failure among them
  writeFile(dir / "members.csv", members);
  const ProgramResult one =
      ensemble(dir, {"--threads", "1", "--outputs", "one", "forest/control.dat", "members.csv", "one.csv"});
  const ProgramResult many =
      ensemble(dir, {"--threads", "6", "--outputs", "many", "forest/control.dat", "members.csv", "many.csv"});
  EXPECT_EQ(1, one.status);
  EXPECT_EQ(1, many.status);
  EXPECT_EQ(readFile(dir / "one.csv"), readFile(dir / "many.csv"));
  std::size_t files = 0;
  // Walks the files of the single-threaded run and looks up the same name in the other folder; the
  // summaries were compared above.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "one")) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_TRUE(readFile(entry.path()) == readFile(dir / "many" / entry.path().filename()));
    ++files;
  }
  EXPECT_EQ(2u * 24u + 1u, files);  // .dat and .console of each, only the .console of the member that cannot start
}

// The observation columns by their definitions, on a deck that melts out,
// observations with gaps and days beyond the run; and a member without steps.
TEST(EnsembleSummary, ObservationColumnsAndAMemberWithoutSteps) {
  // One ensemble covers two cases: a member compared with observations, and a member whose forcing
  // has no records. The expected figures come from a pointsnow run of the same deck, made first
  // because the observation days are taken from its output.
  ScratchDir dir;
  const fs::path base = dir / "site";
  copyDeck(recordedDeck("golden", "forest_rad1_cond1_ground2_dt1"), base);
  ASSERT_EQ(0, pointsnowIn(base, false).status);
  const std::string output = readFile(base / "out.dat");
  fs::remove(base / "out.dat");

  // Observations: every third day of the run, the model's daily value
  // shifted by a few millimetres, and a day before and after the run.
  std::istringstream in(output);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  // A day before the run, which the comparison has to pass over; its partner in 2100 is added
  // after the loop.
  std::vector<ObservedDay> observed{{1990, 1, 1, 0.5}};
  std::string observedText = "# year month day swe\n1990 1 1 0.5\n";
  std::string lastDay;
  int dayCount = 0;
  // A record takes 67 words, the first three being year, month and day. The condition r + 67 <=
  // size keeps the loop from reading an incomplete record at the end.
  for (std::size_t r = 0; r + 67 <= words.size(); r += 67) {
    const std::string day = words[r] + " " + words[r + 1] + " " + words[r + 2];
    // Later records of a day already seen are skipped, so dayCount counts days and not steps.
    if (day == lastDay) continue;
    lastDay = day;
    // The counter advances for skipped days too, so days 0, 3, 6 and so on are kept and the gaps
    // lie between them.
    if (dayCount++ % 3 != 0) continue;
    // The counter has already moved on: the first kept day has dayCount 1 and gets 0.01, the next
    // 4 and 0.04, the third 7 and 7 % 7 = 0.
    const double swe = 0.01 * (dayCount % 7);
    observed.push_back({std::stoi(words[r]), std::stoi(words[r + 1]), std::stoi(words[r + 2]), swe});
    observedText += day + " " + std::to_string(swe) + "\n";
  }
  // The file holds six decimals, so the values in memory are passed through the same text.
  // Otherwise a product such as 0.01 * 3 could differ in its last bit from what the program reads,
  // and the exact comparison of the error figures would fail.
  for (ObservedDay& day : observed) day.swe = std::stod(std::to_string(day.swe));
  observed.push_back({2100, 1, 1, 0.5});
  observedText += "2100 1 1 0.5\n";
  writeFile(dir / "obs.txt", observedText);

  // A deck whose forcing file holds only its header.
  copyDeck(base, dir / "empty");
  const std::string forcing = readFile(base / "forcing.dat");
  // The header takes two lines: the inner search finds the first line end, the outer one the
  // second. Keeping one character beyond it retains that line end and drops the records.
  std::size_t secondLineEnd = forcing.find('\n', forcing.find('\n') + 1);
  writeFile(dir / "empty" / "forcing.dat", forcing.substr(0, secondLineEnd + 1));
  writeFile(dir / "members.csv", "member,control\nsite,\nnothing,empty/control.dat\n");

  const ProgramResult result =
      ensemble(dir, {"--observed", "obs.txt", "--outputs", "out", "site/control.dat", "members.csv", "summary.csv"});
  ASSERT_EQ(0, result.status) << result.err;
  const std::string summary = readFile(dir / "summary.csv");
  // With --observed three columns follow peak_depth_m: the days compared, the root mean square
  // error and the bias.
  EXPECT_EQ(0u, summary.find("member,status,message,steps,peak_swe_m,peak_date,melt_out_date,cum_precip_m,"
                             "cum_sublimation_m,cum_canopy_sublimation_m,cum_melt_m,mass_balance_error_m,"
                             "peak_depth_m,days_compared,swe_rmse_mm,swe_bias_mm\n"));
  const std::vector<std::vector<std::string>> rows = csvRows(summary);
  ASSERT_EQ(2u, rows.size());
  const MemberSummary expected = testing::summaryOfOutput(output, 1.0f, &observed);
  // Stops the test if the deck keeps its snow, since the melt-out column would then be compared as
  // empty.
  ASSERT_TRUE(expected.meltOutDate.has_value());  // the deck melts out
  expectSummaryOfOutput(rows[0], expected);
  ASSERT_EQ(16u, rows[0].size());
  EXPECT_EQ(std::to_string(expected.daysCompared), rows[0][13]);
  // Guards against a comparison over next to nothing, which would make the two error figures below
  // say little.
  EXPECT_GT(expected.daysCompared, 10);
  double rmse = 0.0;
  double bias = 0.0;
  // The cells are read back as doubles and compared exactly, so the summary has to print enough
  // digits to restore the value.
  std::from_chars(rows[0][14].data(), rows[0][14].data() + rows[0][14].size(), rmse);
  std::from_chars(rows[0][15].data(), rows[0][15].data() + rows[0][15].size(), bias);
  EXPECT_EQ(expected.sweRmseMm, rmse);
  EXPECT_EQ(expected.sweBiasMm, bias);

  // No steps is no failure: the status is ok and the step count 0, while the twelve remaining
  // cells stay empty, since there is no peak, total or error to report.
  EXPECT_EQ((std::vector<std::string>{"nothing", "ok", "", "0", "", "", "", "", "", "", "", "", "", "", "", ""}),
            rows[1]);
  // As pointsnow leaves it: an empty output file and the final console line.
  const ProgramResult program = pointsnowIn(dir / "empty", false);
  ASSERT_EQ(0, program.status);
  EXPECT_EQ("", readFile(dir / "empty" / "out.dat"));
  EXPECT_EQ("", readFile(dir / "out" / "nothing.dat"));
  // Existence is checked apart from the empty content, because the member must have made the file
  // even without records.
  EXPECT_TRUE(fs::exists(dir / "out" / "nothing.dat"));
  EXPECT_EQ(program.out, readFile(dir / "out" / "nothing.console"));
}

// ---- members that stop or fail, and the exit statuses

// A deck the model stops in its eighth step: snow close to the density of
// ice holds more liquid water than its pores (the deck of the failure tests).
testing::Deck stoppingDeck() {
  testing::Deck deck;
  // Old and new text both have five characters including the blanks, so the neighbouring values
  // stay apart. Only the density changes in param.dat.
  deck.param.replace(deck.param.find(" 450 "), 5, " 900 ");
  deck.tf = "0.8 2.4\n4 10.8\n5 13.0\n";
  // The run starts on 20 April 2006 at hour 6 with steps of 1 hour, so the eighth step ends at
  // hour 14, the time the stop message gives.
  deck.header = "4 20 2006 6 1 2000 0.3 0.5 0 -9999\n0 4 1\n";
  deck.records.clear();
  // The 24 records reach well past the eighth step, so the run ends because of the model and not
  // for want of forcing.
  for (int n = 0; n < 24; ++n) deck.records += "6 0 2.0 0.7 10 1500 0 2.9 895.9\n";
  return deck;
}

// The forcing file is the header followed by the records, so a test can change one and keep the
// other. With a two-line header, record n stands on line n + 2.
void writeDeckIn(const testing::Deck& deck, const fs::path& folder) {
  fs::create_directories(folder);
  writeFile(folder / "control.dat", deck.control);
  writeFile(folder / "param.dat", deck.param);
  writeFile(folder / "site.dat", deck.site);
  writeFile(folder / "tf.dat", deck.tf);
  writeFile(folder / "forcing.dat", deck.header + deck.records);
}

TEST(EnsembleWarnings, AWarningEveryMemberGivesIsWrittenOnceWithTheCountOfTheOthers) {
  ScratchDir dir;
  testing::Deck base;
  base.records = "-4.8 0 45.0 0.80 10.3 0 -168.8 2.9 895.9\n-5.9 0.001 1.5 0.78 10.3 0 -201.5 2.8 845.4\n";
  writeDeckIn(base, dir / "base");
  writeFile(dir / "members.csv", "member,snowDensity\na,\nb,\nc,300\nd,900\n");
  // One thread makes the order certain: member a runs first and is the one named in the shared
  // warning.
  const ProgramResult result = ensemble(dir, {"--threads", "1", "base/control.dat", "members.csv", "summary.csv"});
  EXPECT_EQ(0, result.status);
  const std::string wind =
      "base/forcing.dat: V (item 3): 1 record with a value possible but seldom (plausible: from 0 to 40 m/s): the "
      "first record 1, line 3 (45)";
  // The wind warning is written in full for a, and b, c and d make up the 3 others. The density
  // warning belongs to d alone, so it is written with its name and not counted.
  EXPECT_EQ("pointsnow-ensemble: warning: member a: " + wind +
                "\n"
                "pointsnow-ensemble: warning: member d: base/param.dat, changed by members.csv:5: snowDensity (item 7) "
                "= 900 is possible but seldom (plausible: from 50 to 700 kg/m3)\n"
                "pointsnow-ensemble: warning: the same for 3 other members: " +
                wind + "\n",
            result.err);
}

// Seven members run together: two good ones at the ends and five that go wrong in different ways
// between them. The last row, also-ok, shows that a failure does not keep later members from
// running.
TEST(EnsembleStatus, MembersThatStopOrFailLeaveTheOthersAndEndWithStatus1) {
  ScratchDir dir;
  testing::Deck base;
  writeDeckIn(base, dir / "base");
  writeDeckIn(stoppingDeck(), dir / "stops");
  testing::Deck badRecord;
  badRecord.records += "-6.3 0 2.0 0.8O 10.3 0 -217.4 3.0 823.7\n";
  writeDeckIn(badRecord, dir / "bad-record");
  testing::Deck refused;
  // A record that reads well but that the model cannot use: its range of -2.5 is negative. The
  // good record after it must not be run, so the step count stays at 3.
  refused.records += "-6.3 0 2.0 0.8 -2.5 0 -217.4 3.0 823.7\n-6.3 0 2.0 0.8 10 0 -217.4 3.0 823.7\n";
  writeDeckIn(refused, dir / "refused");
  writeFile(dir / "members.csv",
            "member,control,snowDensity\n"
            "ok,,\n"
            "stops,stops/control.dat,\n"
            "no-density,,0\n"
            "no-deck,nowhere/control.dat,\n"
            "bad-record,bad-record/control.dat,\n"
            "refused,refused/control.dat,\n"
            "also-ok,,400\n");
  const ProgramResult result = ensemble(dir, {"--outputs", "out", "base/control.dat", "members.csv", "summary.csv"});
  EXPECT_EQ(1, result.status);
  // Of seven members two are ok, one is stopped and four failed, which gives the 5 in the last
  // line. The failures' own messages are in the summary and not on standard error.
  EXPECT_EQ(
      "pointsnow-ensemble: warning: member stops: stops/param.dat: snowDensity (item 7) = 900 is possible but "
      "seldom (plausible: from 50 to 700 kg/m3)\n"
      "pointsnow-ensemble: 5 of 7 members did not run through (1 stopped by the model, 4 failed): see "
      "summary.csv\n",
      result.err);
  const std::vector<std::vector<std::string>> rows = csvRows(readFile(dir / "summary.csv"));
  ASSERT_EQ(7u, rows.size());
  // In the order of the members file, as the rows are matched by index. The steps are those
  // completed: the stop in step 8 leaves 7, and a refusal before the run leaves 0.
  const struct {
    const char* status;
    const char* message;
    const char* steps;
  } expected[] = {
      {"ok", "", "3"},
      {"stopped", "the model stopped the run in step 8 (ending 2006-04-20 at hour 14): negative melt outflow", "7"},
      {"failed",
       "base/param.dat, changed by members.csv:4: snowDensity (item 7) = 0 is not possible: expected above 0 "
       "and below 917 kg/m3",
       "0"},
      {"failed", "cannot open the control file \"nowhere/control.dat\": No such file or directory", "0"},
      {"failed", "bad-record/forcing.dat:6: item 4 (RH): expected a real number, found \"0.8O\"", "3"},
      {"failed",
       "refused/forcing.dat:6: record 4, item 5 (diurnalRange): a negative diurnal temperature range (-2.5 C) gives "
       "no atmospheric transmission factor",
       "3"},
      {"ok", "", "3"},
  };
  for (std::size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE(rows[n][0]);
    EXPECT_EQ(expected[n].status, rows[n][1]);
    EXPECT_EQ(expected[n].message, rows[n][2]);
    EXPECT_EQ(expected[n].steps, rows[n][3]);
  }
  // The outputs of the members that stopped or failed during the run are
  // pointsnow's: the records before, and the console up to the stop.
  for (const char* member : {"stops", "bad-record", "refused"}) {
    SCOPED_TRACE(member);
    // Run after the ensemble in the member's own deck folder; the ensemble wrote to out, so the
    // two sets of files do not meet.
    const ProgramResult program = pointsnowIn(dir / member, false);
    EXPECT_NE(0, program.status);
    EXPECT_EQ(readFile(dir / member / "out.dat"), readFile(dir / "out" / (std::string(member) + ".dat")));
    EXPECT_EQ(program.out, readFile(dir / "out" / (std::string(member) + ".console")));
  }
  EXPECT_EQ(" FMELT is NEGATIVE!\n", readFile(dir / "out" / "stops.console"));
  // Members that cannot start write no output file, as pointsnow, and an empty console.
  for (const char* member : {"no-density", "no-deck"}) {
    // The two kinds of output differ: the console file is there but empty, while the .dat file is
    // not made at all.
    EXPECT_FALSE(fs::exists(dir / "out" / (std::string(member) + ".dat"))) << member;
    EXPECT_EQ("", readFile(dir / "out" / (std::string(member) + ".console"))) << member;
  }
}

// Refusals before anything runs: status 2, the message, and nothing written.
struct RefusedRun {
  const char* name;
  // Passed on as they stand, in this order; the position of an option before or after the file
  // names is part of some cases.
  std::vector<std::string> args;
  const char* members;  // written as members.csv
  // Without the program's prefix and the line end, which the test adds. It is a std::string so
  // that usageHint can be appended.
  std::string message;
};

void PrintTo(const RefusedRun& c, std::ostream* os) { *os << c.name; }

class EnsembleRefusal : public ::testing::TestWithParam<RefusedRun> {};

// Each case gets a complete, readable deck, so the refusal can come from nothing but the fault the
// case brings in.
TEST_P(EnsembleRefusal, Status2AndNothingWritten) {
  const RefusedRun& c = GetParam();
  ScratchDir dir;
  writeDeckIn(testing::Deck(), dir.path());
  writeFile(dir / "members.csv", c.members);
  // The second line is faulty; it matters to the case that names obs.txt and is not mentioned by
  // the others.
  writeFile(dir / "obs.txt", "2006 1 15 0.1\n2006 1 16 x\n");
  const ProgramResult result = ensemble(dir, c.args);
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow-ensemble: " + c.message + "\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_FALSE(fs::exists(dir / "summary.csv"));
  // The outputs folder must not be made either, so the checks have to come before the first output
  // is prepared.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Ends the messages about the command line itself. Messages about the contents of a file, or a
// file that cannot be opened, go without it.
const std::string usageHint = " (pointsnow-ensemble --help shows the usage)";
// Asks for an outputs folder as well, so the check that out was not made has something to catch.
const std::vector<std::string> plainRun{"--outputs", "out", "control.dat", "members.csv", "summary.csv"};

// Options are taken up to the first file name, so a later one is refused as misplaced, even
// --outputs with no value after it. A value may follow its option as the next argument or after an
// equals sign, as in --threads=all, and both forms get the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsembleRefusal,
    ::testing::Values(
        RefusedRun{"unknown_option",
                   {"--fast", "control.dat", "members.csv", "summary.csv"},
                   "member\na\n",
                   "unknown option --fast" + usageHint},
        RefusedRun{"two_file_names",
                   {"control.dat", "members.csv"},
                   "member\na\n",
                   "three file names are needed, CONTROL MEMBERS SUMMARY; 2 given" + usageHint},
        RefusedRun{"four_file_names",
                   {"control.dat", "members.csv", "summary.csv", "x"},
                   "member\na\n",
                   "more than three file names: control.dat, members.csv, summary.csv and x" + usageHint},
        RefusedRun{"threads_zero",
                   {"--threads", "0", "control.dat", "members.csv", "summary.csv"},
                   "member\na\n",
                   "the option --threads needs a whole number of threads from 1 to 1024, found \"0\"" + usageHint},
        RefusedRun{"threads_not_a_number",
                   {"--threads=all", "control.dat", "members.csv", "summary.csv"},
                   "member\na\n",
                   "the option --threads needs a whole number of threads from 1 to 1024, found \"all\"" + usageHint},
        RefusedRun{"option_after_the_names",
                   {"control.dat", "members.csv", "summary.csv", "--threads", "2"},
                   "member\na\n",
                   "the option --threads must come before the file names" + usageHint},
        RefusedRun{"outputs_without_a_folder",
                   {"control.dat", "members.csv", "summary.csv", "--outputs"},
                   "member\na\n",
                   "the option --outputs must come before the file names" + usageHint},
        RefusedRun{"observed_without_a_file",
                   {"--observed"},
                   "member\na\n",
                   "the option --observed needs a value" + usageHint},
        RefusedRun{"unknown_column", plainRun, "member,snowDensity,colour\na,400,red\n",
                   "members.csv:1: column colour: unknown column: expected member, control, slope, aspect, latitude, "
                   "radiationOption, a parameter (rainThreshold, snowDensity, ... or param1 to param32) or a site "
                   "value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedRun{"bad_value", plainRun, "member,snowDensity\na,400\nb,4OO\n",
                   "members.csv:3: column snowDensity: expected a real number, found \"4OO\""},
        RefusedRun{"duplicate_member", plainRun, "member,snowDensity\na,400\na,500\n",
                   "members.csv:3: column member: the member a is already the member of line 2: member names must be "
                   "unique"},
        RefusedRun{"no_member_column", plainRun, "snowDensity\n400\n",
                   "members.csv:1: no column member: one column must be named member, to name each member"},
        RefusedRun{"no_members", plainRun, "member,snowDensity\n",
                   "members.csv: no members: the file has a header row and no rows"},
        RefusedRun{"members_file_missing",
                   {"control.dat", "none.csv", "summary.csv"},
                   "member\na\n",
                   "cannot open the members file \"none.csv\": No such file or directory"},
        RefusedRun{"base_deck_missing",
                   {"--outputs", "out", "none.dat", "members.csv", "summary.csv"},
                   "member\na\n",
                   "cannot open the control file \"none.dat\": No such file or directory"},
        RefusedRun{"bad_observations",
                   {"--observed", "obs.txt", "control.dat", "members.csv", "summary.csv"},
                   "member\na\n",
                   "obs.txt:2: item 4 (swe): expected a real number, found \"x\" (leave out the days without an "
                   "observation)"}),
    [](const ::testing::TestParamInfo<RefusedRun>& c) { return std::string(c.param.name); });

// Outputs that cannot be written: status 3.
TEST(EnsembleStatus, OutputsThatCannotBeWrittenEndWithStatus3) {
  ScratchDir dir;
  writeDeckIn(testing::Deck(), dir.path());
  writeFile(dir / "members.csv", "member\na\nb\n");
  writeFile(dir / "a-file", "not a folder\n");
  fs::create_directories(dir / "results");
  // Four ways to fail: a missing folder, a folder in the summary's place, a full device and a file
  // where the outputs folder should be. /dev/full opens normally and fails on writing with no
  // space left, so its message is that of the write and not of the opening.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"control.dat", "members.csv", "no-such-folder/summary.csv"},
       "cannot write the summary \"no-such-folder/summary.csv\": No such file or directory"},
      {{"control.dat", "members.csv", "results"}, "cannot write the summary \"results\": Is a directory"},
      {{"control.dat", "members.csv", "/dev/full"}, "cannot write \"/dev/full\": No space left on device"},
      {{"--outputs", "a-file", "control.dat", "members.csv", "summary.csv"},
       "cannot make the outputs folder \"a-file\": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramResult result = ensemble(dir, c.args);
    EXPECT_EQ(3, result.status);
    EXPECT_EQ("pointsnow-ensemble: " + c.message + "\n", result.err);
  }
  // The file in the folder's place must survive the attempt with its content.
  EXPECT_EQ("not a folder\n", readFile(dir / "a-file"));
  EXPECT_FALSE(fs::exists(dir / "summary.csv"));

  // A member whose files cannot be written fails; the others run and the
  // summary is written.
  fs::create_directories(dir / "out" / "a.console");
  const ProgramResult result = ensemble(dir, {"--outputs", "out", "control.dat", "members.csv", "summary.csv"});
  // Status 3 for the file that could not be written takes precedence over status 1 for a member
  // that did not run through.
  EXPECT_EQ(3, result.status);
  EXPECT_EQ(
      "pointsnow-ensemble: member a: cannot open the console file \"out/a.console\": Is a directory\n"
      "pointsnow-ensemble: 1 of 2 members did not run through (0 stopped by the model, 1 failed): see "
      "summary.csv\n",
      result.err);
  const std::vector<std::vector<std::string>> rows = csvRows(readFile(dir / "summary.csv"));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("failed", rows[0][1]);
  EXPECT_EQ("cannot open the console file \"out/a.console\": Is a directory", rows[0][2]);
  EXPECT_EQ("ok", rows[1][1]);
  EXPECT_TRUE(fs::exists(dir / "out" / "b.dat"));
}

// Two ensembles sharing one --outputs folder: a member's files are locked
// before they are emptied, so the second writer of one is refused (here the
// first is stood for by a lock on the output file) and the others run.
TEST(EnsembleStatus, AMemberFileAnotherRunWritesIsRefused) {
  ScratchDir dir;
  writeDeckIn(testing::Deck(), dir.path());
  writeFile(dir / "members.csv", "member\na\nb\n");
  fs::create_directories(dir / "out");
  writeFile(dir / "out" / "a.dat", "the other run's records\n");
  // Opened without O_TRUNC, so the other run's text stays. O_CLOEXEC keeps the descriptor out of
  // the program started below, which must meet the lock as a stranger.
  const int held = ::open((dir / "out" / "a.dat").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so the program's own opening of the file
  // conflicts with it. It is advisory: it stops a writer that asks for the lock. It is held until
  // the close after the run.
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  const ProgramResult result = ensemble(dir, {"--outputs", "out", "control.dat", "members.csv", "summary.csv"});
  ::close(held);
  EXPECT_EQ(3, result.status);
  EXPECT_NE(std::string::npos,
            result.err.find("member a: the output file \"out/a.dat\" is being written by another run: refusing to "
                            "write it too"))
      << result.err;
  // Unchanged text proves the order: had the program emptied the file before asking for the lock,
  // the records would be gone despite the refusal.
  EXPECT_EQ("the other run's records\n", readFile(dir / "out" / "a.dat"));
  const std::vector<std::vector<std::string>> rows = csvRows(readFile(dir / "summary.csv"));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("failed", rows[0][1]);
  EXPECT_EQ("ok", rows[1][1]);
}

// ---- outputs that are inputs

struct SameFileCase {
  const char* name;
  // Makes the links or names in the deck folder and gives the arguments.
  std::function<std::vector<std::string>(const ScratchDir&)> prepare;
  // The expected message without the program's prefix; it quotes the names as they were given, not
  // in a tidied form.
  std::string message;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class EnsembleSameFile : public ::testing::TestWithParam<SameFileCase> {};

// Takes a snapshot of the files, runs the program and compares: the same number of files with the
// same contents means that nothing was overwritten, added or removed.
TEST_P(EnsembleSameFile, IsRefusedAndEveryFileStaysAsItWas) {
  ScratchDir dir;
  writeDeckIn(testing::Deck(), dir / "deck");
  writeDeckIn(testing::Deck(), dir / "other");
  // The member names are chosen for their output names: member forcing writes forcing.dat and
  // member param writes param.dat, which are also names of deck files.
  writeFile(dir / "members.csv", "member,control\nforcing,\nparam,other/control.dat\n");
  writeFile(dir / "obs.txt", "2006 1 15 0.1\n");
  // Has to come before the snapshot, so that the links it makes are counted among the files that
  // were there.
  const std::vector<std::string> args = GetParam().prepare(dir);
  std::vector<std::pair<fs::path, std::string>> before;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    // The check follows symbolic links, so a link to a file is listed and read like the file
    // itself.
    if (entry.is_regular_file()) before.emplace_back(entry.path(), readFile(entry.path()));
  }
  const ProgramResult result = ensemble(dir, args);
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("pointsnow-ensemble: " + GetParam().message + "\n", result.err);
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(before.size(), files);
  for (const auto& [path, content] : before) EXPECT_EQ(content, readFile(path)) << path;
}

// Puts the options first and the summary last, the order the program requires. The options are
// taken by value because the file names are appended to them.
std::vector<std::string> withSummary(const std::string& summary, std::vector<std::string> options = {}) {
  for (const char* name : {"deck/control.dat", "members.csv"}) options.push_back(name);
  options.push_back(summary);
  return options;
}

// The names differ in spelling from the file they reach: a leading ./, a hard link, a symbolic
// link, a detour through .. and a folder that turns a member's name into an input's. A comparison
// of the names as text would miss these.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsembleSameFile,
    ::testing::Values(
        SameFileCase{"summary_is_the_members_file", [](const ScratchDir&) { return withSummary("./members.csv"); },
                     "the summary \"./members.csv\" is the members file \"members.csv\": refusing to overwrite an "
                     "input"},
        SameFileCase{"summary_is_a_hard_link_to_the_observations",
                     [](const ScratchDir& dir) {
                       // A hard link is a second name of one file with no trace of the first, so
                       // the clash shows in the file's identity and not in its path.
                       fs::create_hard_link(dir / "obs.txt", dir / "obs-link.txt");
                       return withSummary("obs-link.txt", {"--observed", "obs.txt"});
                     },
                     "the summary \"obs-link.txt\" is the observation file \"obs.txt\": refusing to overwrite an "
                     "input"},
        SameFileCase{"summary_is_a_symbolic_link_to_the_forcing",
                     [](const ScratchDir& dir) {
                       // A relative target is resolved from the link's own folder, here the
                       // scratch directory, so it reaches the base deck's forcing file.
                       fs::create_symlink("deck/forcing.dat", dir / "summary.csv");
                       return withSummary("summary.csv");
                     },
                     "the summary \"summary.csv\" is the forcing file of the base deck \"deck/forcing.dat\": "
                     "refusing to overwrite an input"},
        SameFileCase{"member_output_is_the_base_forcing",
                     [](const ScratchDir&) {
                       // Folder deck and member forcing together give deck/forcing.dat, an input
                       // of the base deck.
                       return withSummary("summary.csv", {"--outputs", "deck"});
                     },
                     "the output file of member forcing \"deck/forcing.dat\" is the forcing file of the base deck: "
                     "refusing to overwrite an input"},
        SameFileCase{"member_output_is_the_parameter_file_of_a_member_deck",
                     [](const ScratchDir&) {
                       // The output of one member meets the input of another: member forcing would
                       // write other/forcing.dat, which member param reads through its control
                       // file.
                       return withSummary("summary.csv", {"--outputs", "./other/../other"});
                     },
                     "the output file of member forcing \"./other/../other/forcing.dat\" is the forcing file of "
                     "member param \"other/forcing.dat\": refusing to overwrite an input"},
        SameFileCase{"summary_is_a_member_output",
                     [](const ScratchDir&) {
                       // Two outputs clash here and no input is involved. The folder out has not
                       // been made when the program starts, so there is no existing file to
                       // compare.
                       return withSummary("out/param.console", {"--outputs", "out"});
                     },
                     "the console file of member param \"out/param.console\" is the summary: refusing to write two "
                     "outputs to one file"}),
    [](const ::testing::TestParamInfo<SameFileCase>& c) { return std::string(c.param.name); });

// ---- interruption

// A started program, its output in files, for signals sent while it runs.
struct Started {
  pid_t pid = -1;
  // Gives the raw status for the WIFEXITED and WIFSIGNALED macros. To be called once, as the child
  // is gone after it has been waited for.
  int wait() const {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

// Forks and runs the ensemble without waiting, so the test can act while it runs. After the fork
// the child changes folder, redirects its streams and turns into the program; the parent returns
// at once with the child's pid.
Started start(const ScratchDir& dir, const std::vector<std::string>& args) {
  Started started;
  started.pid = fork();
  if (started.pid == 0) {
    // Changes the child's folder alone; the test process stays where it is. The stream files
    // opened next have relative names and so land in the scratch directory.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    freopen("stdout.txt", "w", stdout);
    freopen("stderr.txt", "w", stderr);
    // execv takes pointers to writable characters, so the arguments are copied. The copies must
    // stay in place and unchanged in length while argv points into them.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{const_cast<char*>(POINTSNOW_ENSEMBLE_PROGRAM)};
    for (std::string& arg : copies) argv.push_back(arg.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(POINTSNOW_ENSEMBLE_PROGRAM, argv.data());
    // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
    // buffers the child inherited from the test process.
    _exit(127);
  }
  return started;
}

// Waits until the file exists (a member has started), at most a minute.
bool waitFor(const fs::path& file) {
  // 6000 checks with pauses of 10 ms make the minute; a file that appears sooner ends the wait at
  // the next check.
  for (int n = 0; n < 6000; ++n) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Slow members: an open site with many records (hourly, over 20 years).
void writeSlowDeck(const fs::path& folder, int records) {
  copyDeck(recordedDeck("reference", "open_hourly_rad1"), folder);
  const std::vector<std::string> lines = testing::lines(readFile(folder / "forcing.dat"));
  std::string forcing = lines[0] + "\n" + lines[1] + "\n";
  // Keeps the two header lines and repeats the records in a cycle. With 10 records in the file, n
  // = 10 gives 2 + 10 % 10 = 2, the first record again. The file must therefore hold at least one
  // record.
  for (int n = 0; n < records; ++n) forcing += lines[2 + static_cast<std::size_t>(n) % (lines.size() - 2)] + "\n";
  writeFile(folder / "forcing.dat", forcing);
}

class EnsembleInterruption : public ::testing::TestWithParam<int> {};

// Two threads work on eight slow members when the signal arrives, so some are running and others
// wait. The former must end as ok with complete files, the latter be marked without having left
// any.
TEST_P(EnsembleInterruption, RunningMembersFinishAndTheRestAreMarkedInterrupted) {
  const int signal = GetParam();
  // Large enough for the first members to be still at work when the signal comes; with short runs
  // all eight might finish first and none would be interrupted.
  constexpr int records = 60000;
  ScratchDir dir;
  writeSlowDeck(dir / "slow", records);
  std::string members = "member,snowDensity\n";
  for (int n = 0; n < 8; ++n) members += testing::memberName(n) + "," + std::to_string(300 + n) + "\n";
  writeFile(dir / "members.csv", members);
  const Started started =
      start(dir, {"--threads", "2", "--outputs", "out", "slow/control.dat", "members.csv", "summary.csv"});
  // The console file shows that a member has started. A signal sent blindly after the fork could
  // arrive before the program was ready for it.
  ASSERT_TRUE(waitFor(dir / "out" / "m0.console"));
  kill(started.pid, signal);
  const int status = started.wait();
  // The program has to catch the signal and exit by itself; death by the signal would leave no
  // exit status to check.
  ASSERT_TRUE(WIFEXITED(status));
  // The shell's convention for a run ended by a signal: 128 + 2 = 130 for SIGINT and 128 + 15 =
  // 143 for SIGTERM.
  EXPECT_EQ(128 + signal, WEXITSTATUS(status));
  const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_EQ("pointsnow-ensemble: interrupted by " + name +
                ": the members not started are marked interrupted in summary.csv\n",
            readFile(dir / "stderr.txt"));

  const std::vector<std::vector<std::string>> rows = csvRows(readFile(dir / "summary.csv"));
  ASSERT_EQ(8u, rows.size());
  std::size_t finished = 0;
  std::size_t interrupted = 0;
  for (const std::vector<std::string>& row : rows) {
    SCOPED_TRACE(row[0]);
    if (row[1] == "ok") {
      // A member that had started ran to its end.
      ++finished;
      EXPECT_EQ(std::to_string(records), row[3]);
      // The output has three lines per record, so a complete file has 3 x 60000 = 180000 lines.
      EXPECT_EQ(3u * records, testing::lines(readFile(dir / "out" / (row[0] + ".dat"))).size());
    } else {
      ++interrupted;
      EXPECT_EQ("interrupted", row[1]);
      EXPECT_EQ("not run: the ensemble was interrupted by " + name + " before this member started", row[2]);
      // Without observations a row has 13 cells; those after the name, status, message and steps
      // are nine, all empty.
      EXPECT_EQ((std::vector<std::string>(9, "")), std::vector<std::string>(row.begin() + 4, row.end()));
      EXPECT_EQ("0", row[3]);
      // No console file means the member was not begun, as a started one makes it first thing.
      EXPECT_FALSE(fs::exists(dir / "out" / (row[0] + ".console")));
    }
  }
  // Both counts must be above zero, or one of the two branches above would have checked nothing.
  EXPECT_GE(finished, 1u);
  EXPECT_GE(interrupted, 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, EnsembleInterruption, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal) { return signal.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST(EnsembleInterruption, ASecondSignalEndsTheProgramAtOnce) {
  ScratchDir dir;
  // Far more records than in the test above, on a single thread, so that m0 is still running when
  // the second signal arrives.
  writeSlowDeck(dir / "slow", 200000);
  writeFile(dir / "members.csv", "member\nm0\nm1\n");
  const Started started =
      start(dir, {"--threads", "1", "--outputs", "out", "slow/control.dat", "members.csv", "summary.csv"});
  ASSERT_TRUE(waitFor(dir / "out" / "m0.console"));
  kill(started.pid, SIGTERM);
  // Two signals of one kind that are pending together merge into one, so the first needs time to
  // be delivered. The pause is short beside the member's run.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(started.pid, SIGTERM);
  const int status = started.wait();
  // The opposite of the first test: the second signal must kill the program, so the status shows a
  // signal and not an exit code.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the program exited with status " << WEXITSTATUS(status);
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  // The summary would be written after the members, so a program ended at once leaves none.
  EXPECT_FALSE(fs::exists(dir / "summary.csv"));
}

TEST(EnsembleProgram, HelpAndVersion) {
  ScratchDir dir;
  const ProgramResult help = ensemble(dir, {"--help"});
  EXPECT_EQ(0, help.status);
  // Position 0 means that the help begins with this text; what follows is left open.
  EXPECT_EQ(0u, help.out.find("usage: pointsnow-ensemble [--conserve-mass] [--threads N] [--outputs DIR]"));
  const ProgramResult version = ensemble(dir, {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(std::string("pointsnow-ensemble ") + POINTSNOW_VERSION + "\n", version.out);
}

// Every message passes the printable guard, as pointsnow's do: the bytes of a
// name or an option never reach the terminal unescaped.
TEST(EnsembleProgram, BinaryBytesInAMessageAreShownEscaped) {
  ScratchDir dir;
  // The scratch directory is empty, so control.dat is missing too. That the message names the
  // members file shows it is read before the base deck.
  const ProgramResult missing = ensemble(dir, {"control.dat", "\x1b[31mm\xff.csv", "summary.csv"});
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ("pointsnow-ensemble: cannot open the members file \"\\x1b[31mm\\xff.csv\": No such file or directory\n",
            missing.err);
  const ProgramResult option = ensemble(dir, {"--\x07\xfe"});
  EXPECT_EQ(2, option.status);
  // Compared as a beginning, because the hint about --help follows on the same line.
  EXPECT_EQ(0u, option.err.find("pointsnow-ensemble: unknown option --\\x07\\xfe"));
}

}  // namespace
}  // namespace pointsnow
