// Perturbed forcing: a constant perturbation gives the bits of a deck whose
// forcing holds the perturbed records, a member without perturbations gives
// the base deck's, the AR(1) series has its standard deviation and
// correlation and the same bits on any number of threads, and the members
// file refuses values no perturbation can take.
#include "pointsnow/perturbation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/common/number_format.hpp"
#include "pointsnow/ensemble.hpp"
#include "tests/ensemble/ensemble_support.hpp"
#include "tests/run/input_error.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;
using testing::recordedDeck;

// Appends control.dat to the directory recordedDeck gives, the file by which the whole deck is
// loaded. The cache belongs to the calling test, so each test starts with an empty one.
SharedDeck deckOf(const std::string& set, const std::string& name, ForcingCache& cache) {
  return loadSharedDeck((recordedDeck(set, name) / "control.dat").string(), cache);
}

// Reads no file: "members.csv" is only the name handed to the parser, and the refusal messages
// expected below begin with it.
std::vector<Member> membersOf(const std::string& text) { return parseMembers(parseMembersTable(text, "members.csv")); }

// The numbers of a summary row (after the member's name).
std::string numbers(const MemberSummary& row) {
  // One row gives two lines of text, the header and the row; false leaves out the columns of the
  // comparison with observations.
  const std::string text = summaryCsv({row}, false);
  // The search starts behind the header's newline, so the comma found is the one that ends the
  // member's name, and the result begins with it: "p,ok,,6552" would give ",ok,,6552". Status and
  // message are therefore compared along with the numbers, while members of different names can
  // still be equal. It relies on names without a comma.
  return text.substr(text.find(',', text.find('\n') + 1));
}

TEST(PerturbedForcing, ConstantsGiveTheBitsOfTheForcingPerturbedByHand) {
  ForcingCache cache;
  const SharedDeck base = deckOf("reference", "forest_spring_rad2", cache);
  const std::vector<Member> members = membersOf(
      "member,precipitationFactor,temperatureOffset,shortwaveFactor,longwaveOffset,windFactor\n"
      "p,1.3,-0.7,0.9,12.5,1.1\n");
  // Without this check, columns that were read but ignored would only show up later as differing
  // numbers.
  ASSERT_TRUE(members[0].perturbation.active());
  const std::vector<MemberSummary> perturbed = runEnsemble(base, members, {});

  // A copy of the records: base.forcing is reached through a pointer, and the plain run at the end
  // of this test still needs the unperturbed series.
  auto series = std::make_shared<ForcingSeries>(*base.forcing);
  for (ForcingRecord& r : series->records) {
    // The constants carry the f suffix so that each operation is done in float. With a double
    // constant the product would be rounded from double to float, and its last bit could differ
    // from the run being compared.
    r.P = r.P * 1.3f;
    r.Ta = r.Ta + -0.7f;
    r.QsiObs = r.QsiObs * 0.9f;
    r.QliObs = r.QliObs + 12.5f;
    r.V = r.V * 1.1f;
  }
  // The copied deck differs from base in its forcing pointer alone, so any difference in the rows
  // comes from the records.
  SharedDeck byHand = base;
  byHand.forcing = series;
  const std::vector<MemberSummary> expected = runEnsemble(byHand, membersOf("member\np\n"), {});
  // Two runs that failed in the same way could have equal text; the expected run must have
  // succeeded before its numbers mean anything.
  ASSERT_EQ(MemberStatus::ok, expected[0].status) << expected[0].message;
  EXPECT_EQ(numbers(expected[0]), numbers(perturbed[0]));
  const std::vector<MemberSummary> plain = runEnsemble(base, membersOf("member\np\n"), {});
  // Shows that the constants do change the result, so that the equality above is not met by two
  // unperturbed runs.
  EXPECT_NE(numbers(plain[0]), numbers(perturbed[0]));
}

TEST(PerturbedForcing, AMemberWithoutPerturbationsGivesTheBaseDecksBits) {
  ForcingCache cache;
  const SharedDeck base = deckOf("reference", "forest_dt3_rad0_cond2", cache);
  // Three ways of asking for nothing: empty cells; neutral values, where a correlation time of 48
  // hours and a seed come without a standard deviation above 0; and a negative zero, which
  // compares equal to 0.
  const std::vector<Member> members = membersOf(
      "member,precipitationFactor,temperatureOffset,temperatureOffsetSd,windFactorHours,perturbationSeed\n"
      "a,,,,,\n"
      "b,1,0,0,48,7\n"
      "c,1,-0,,,\n");
  for (const Member& member : members) EXPECT_FALSE(member.perturbation.active()) << member.name;
  const std::vector<MemberSummary> rows = runEnsemble(base, members, {});
  const std::vector<MemberSummary> plain = runEnsemble(base, membersOf("member\na\n"), {});
  // Inactive members must match to the last printed digit, so a neutral constant may not leave
  // even a rounding difference behind.
  for (const MemberSummary& row : rows) EXPECT_EQ(numbers(plain[0]), numbers(row)) << row.member;
}

TEST(PerturbedForcing, SeriesOfOneSeedAreTheSameOnAnyNumberOfThreads) {
  ForcingCache cache;
  const SharedDeck base = deckOf("reference", "forest_spring_rad2", cache);
  std::string text =
      "member,precipitationFactorSd,precipitationFactorHours,temperatureOffsetSd,temperatureOffsetHours,"
      "perturbationSeed\n";
  // Seeds repeat as 0, 1, 2, 0, ..., so members 0 and 3 share seed 0 while members 0 and 1 do not;
  // the last checks of this test depend on that.
  for (int n = 0; n < 24; ++n) text += testing::memberName(n) + ",0.3,24,1.5,72," + std::to_string(n % 3) + "\n";
  const std::vector<Member> members = membersOf(text);
  EnsembleOptions options;
  options.threads = 1;
  // The single-threaded text is the reference. Comparing the whole table also fixes the order of
  // the rows, which must not follow the order in which threads finish.
  const std::string one = summaryCsv(runEnsemble(base, members, options), false);
  for (const unsigned threads : {3u, 8u}) {
    options.threads = threads;
    EXPECT_EQ(one, summaryCsv(runEnsemble(base, members, options), false)) << threads << " threads";
  }
  // Members differ from each other: each draws its own series.
  const std::vector<MemberSummary> rows = runEnsemble(base, members, options);
  EXPECT_NE(numbers(rows[0]), numbers(rows[1]));
  // Both members have seed 0 and equal settings, yet their series differ: the seed alone does not
  // determine a member's draws.
  EXPECT_NE(numbers(rows[0]), numbers(rows[3]));
}

TEST(PerturbedForcing, TheSeriesHasItsStandardDeviationAndCorrelation) {
  Perturbation p;
  p.sd[1] = 2.0f;  // temperature offset (C)
  p.hours[1] = 10.0f;
  p.sd[0] = 0.5f;  // log of the precipitation factor
  p.seed = 42;
  p.stream = 3;
  // With a step of 1.0f and a correlation time of 10, neighbouring values should correlate by
  // exp(-1/10), about 0.905, which is checked below.
  PerturbedForcing forcing(p, 1.0f);
  ForcingRecord record;
  // A precipitation of 1 makes the output equal to the factor itself, so its logarithm can be
  // measured directly; 0 would give a logarithm of minus infinity.
  record.P = 1.0f;
  // The values are correlated, so the count must be large: at a correlation of 0.905 the mean of
  // 200000 values is only as certain as that of about 10000 independent ones. Its standard error
  // is then 2 / 100 = 0.02, well within the tolerance of 0.1.
  const int count = 200000;
  double sum = 0.0, squares = 0.0, lagged = 0.0, previous = 0.0, logSum = 0.0, logSquares = 0.0;
  for (int n = 0; n < count; ++n) {
    const ForcingRecord out = forcing.next(record);
    const double x = out.Ta;
    sum += x;
    squares += x * x;
    // The first value has no predecessor, which is why the sum of products is divided by count - 1
    // and not by count.
    if (n > 0) lagged += x * previous;
    previous = x;
    const double logP = std::log(static_cast<double>(out.P));
    logSum += logP;
    logSquares += logP * logP;
  }
  const double mean = sum / count;
  const double variance = squares / count - mean * mean;
  EXPECT_NEAR(0.0, mean, 0.1);
  EXPECT_NEAR(2.0, std::sqrt(variance), 0.06);
  // The mean product of neighbours less the squared mean is the covariance at a lag of one step;
  // divided by the variance it is the correlation.
  EXPECT_NEAR(std::exp(-1.0 / 10.0), (lagged / (count - 1) - mean * mean) / variance, 0.01);
  EXPECT_NEAR(0.5, std::sqrt(logSquares / count - (logSum / count) * (logSum / count)), 0.01);

  // A copy continues as the original does.
  PerturbedForcing copy = forcing;
  // Each pass advances both objects by one step. Equal values need the copy to hold its own
  // generator position and last series value; if it shared them with the original, the two would
  // draw alternately and part.
  for (int n = 0; n < 10; ++n) EXPECT_EQ(forcing.next(record).Ta, copy.next(record).Ta);
}

TEST(EnsembleSummary, ThePeakDepthIsThePeakSweOverTheMembersSnowDensity) {
  ForcingCache cache;
  const SharedDeck base = deckOf("reference", "forest_spring_rad2", cache);
  // The empty cell keeps the deck's own density, and the second member replaces it, so both
  // sources of the divisor are covered.
  const std::vector<Member> members = membersOf("member,snowDensity\nbase,\nlight,123.4\n");
  const std::vector<MemberSummary> rows = runEnsemble(base, members, {});
  // A peak of 0 would make both depths 0 whatever the density, and the checks below would prove
  // nothing.
  ASSERT_GT(rows[0].peakSwe, 0.0f);
  // Exact equality holds only if the depth is computed in float in this order, density over 1000
  // first. As an example, 0.1234 m of water at a density of 123.4 is 1 m of snow.
  EXPECT_EQ(rows[0].peakSwe / (base.inputs.params.snowDensity / 1000.0f), rows[0].peakDepth);
  EXPECT_EQ(rows[1].peakSwe / (123.4f / 1000.0f), rows[1].peakDepth);
  const std::string csv = summaryCsv({rows[1]}, false);
  EXPECT_NE(std::string::npos, csv.find(",peak_depth_m\n"));
  std::string depthText;
  appendReal(depthText, rows[1].peakDepth);
  // The searched text is the number with a comma before and a newline after, two characters more
  // than the number. Finding it at this position means that it ends the table, so the depth is the
  // last cell.
  EXPECT_EQ(csv.size() - depthText.size() - 2, csv.rfind("," + depthText + "\n"));
}

TEST(PerturbedForcing, TheMembersFileRefusesWhatNoPerturbationTakes) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"member,precipitationFactor\na,-0.5\n",
       "members.csv:2: column precipitationFactor: expected a factor of 0 or more, found \"-0.5\""},
      {"member,windFactor\na,x\n", "members.csv:2: column windFactor: expected a real number, found \"x\""},
      {"member,temperatureOffsetSd\na,-1\n",
       "members.csv:2: column temperatureOffsetSd: expected a standard deviation of 0 or more, found \"-1\""},
      {"member,longwaveOffsetHours\na,-24\n",
       "members.csv:2: column longwaveOffsetHours: expected a correlation time of 0 hours or more, found \"-24\""},
      {"member,perturbationSeed\na,-3\n",
       "members.csv:2: column perturbationSeed: expected a seed of 0 or more, found \"-3\""},
      {"member,temperatureOffset,temperatureOffset\na,1,2\n",
       "members.csv:1: column temperatureOffset: the column is given twice (columns 2 and 3)"},
      {"member,pressureFactorSd\na,0.1\n",
       "members.csv:2: column pressureFactorSd: expected no series: pressureFactor changes airPressure, a value of "
       "the run's inputs, constant per member, found \"0.1\""},
      {"member,snowDensityLogitHours\na,3\n",
       "members.csv:2: column snowDensityLogitHours: expected no series: snowDensityLogit changes snowDensity, a "
       "value of the run's inputs, constant per member, found \"3\""},
      {"member,humidityLogit\na,inf\n",
       "members.csv:2: column humidityLogit: expected a finite real number, found \"inf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, inputErrorOf([&] { membersOf(c.text); })) << c.text;
}

TEST(PerturbedForcing, ALogitOffsetKeepsAValueStrictlyWithinItsBounds) {
  // The middle of (0, 8) moved by log 3 is 3/4 of the way: 6.
  EXPECT_EQ(6.0f, logitShifted(4.0f, static_cast<float>(std::log(3.0)), 0.0f, 8.0f));
  EXPECT_EQ(4.0f, logitShifted(4.0f, 0.0f, 0.0f, 8.0f));
  // From the middle the odds become exp(-0.5), about 0.607, a share of 0.378 of the way, so the
  // value falls to about 3.02.
  EXPECT_LT(logitShifted(4.0f, -0.5f, 0.0f, 8.0f), 4.0f);
  // However large the offset, the value stays inside; at or beyond a bound it stays where it is.
  EXPECT_EQ(std::nextafter(917.0f, 0.0f), logitShifted(450.0f, 1000.0f, 0.0f, 917.0f));
  // The nearest float above 0 is the smallest positive one; plain rounding would have ended on the
  // bound itself.
  EXPECT_EQ(std::nextafter(0.0f, 1.0f), logitShifted(0.5f, -1000.0f, 0.0f, 1.0f));
  EXPECT_EQ(1.0f, logitShifted(1.0f, 2.0f, 0.0f, 1.0f));
  EXPECT_EQ(0.0f, logitShifted(0.0f, 2.0f, 0.0f, 15.0f));
  // A value already outside comes back unchanged, neither shifted nor clamped to 1.
  EXPECT_EQ(1.05f, logitShifted(1.05f, -2.0f, 0.0f, 1.0f));
}

// Each row of the run's inputs, and the humidity of the records: a member with
// the constant gives the bits of the deck changed by hand.
TEST(PerturbedForcing, EachNewRowGivesTheBitsOfTheDeckChangedByHand) {
  ForcingCache cache;
  const SharedDeck base = deckOf("reference", "forest_spring_rad2", cache);
  // A logit shift leaves a value at its lower bound of 0 where it is, so a deck without canopy
  // could not show any effect of the two canopy rows.
  ASSERT_GT(base.inputs.site.leafAreaIndex, 0.0f);
  ASSERT_GT(base.inputs.site.canopyCover, 0.0f);
  const struct {
    const char* column;
    // Must spell the same number as c: the cell goes through the members file, c into the change
    // by hand.
    const char* cell;
    float c;
    // Returns the address of the field within the inputs it is given, so one row can reach the
    // same field in the changed copy and in an untouched one.
    float* (*value)(RunInputs&);
    float low, high;  // of a logit row; none: a factor
  } rows[] = {
      {"pressureFactor", "0.95", 0.95f, [](RunInputs& in) { return &in.site.airPressure; }, 0.0f, 0.0f},
      {"snowDensityLogit", "0.3", 0.3f, [](RunInputs& in) { return &in.params.snowDensity; }, 0.0f, 917.0f},
      {"rainThresholdLogit", "0.02", 0.02f, [](RunInputs& in) { return &in.params.rainThreshold; }, -100.0f, 70.0f},
      {"snowThresholdLogit", "-0.02", -0.02f, [](RunInputs& in) { return &in.params.snowThreshold; }, -100.0f, 70.0f},
      {"canopyCoverLogit", "0.3", 0.3f, [](RunInputs& in) { return &in.site.canopyCover; }, 0.0f, 1.0f},
      {"leafAreaIndexLogit", "-0.3", -0.3f, [](RunInputs& in) { return &in.site.leafAreaIndex; }, 0.0f, 15.0f},
  };
  const std::vector<MemberSummary> plain = runEnsemble(base, membersOf("member\np\n"), {});
  for (const auto& row : rows) {
    const std::vector<Member> members = membersOf(std::string("member,") + row.column + "\np," + row.cell + "\n");
    ASSERT_TRUE(members[0].perturbation.active()) << row.column;
    const std::vector<MemberSummary> perturbed = runEnsemble(base, members, {});
    ASSERT_EQ(MemberStatus::ok, perturbed[0].status) << row.column << ": " << perturbed[0].message;
    SharedDeck byHand = base;
    float& value = *row.value(byHand.inputs);
    // Equal bounds mark a factor: pressureFactor has 0 and 0 and is multiplied, while the other
    // rows have high above low and are shifted.
    value = row.high > row.low ? logitShifted(value, row.c, row.low, row.high) : value * row.c;
    // The accessors take inputs that may be changed and base is const, hence this copy.
    RunInputs unchanged = base.inputs;
    EXPECT_NE(value, *row.value(unchanged)) << row.column;
    const std::vector<MemberSummary> expected = runEnsemble(byHand, membersOf("member\np\n"), {});
    ASSERT_EQ(MemberStatus::ok, expected[0].status) << row.column << ": " << expected[0].message;
    EXPECT_EQ(numbers(expected[0]), numbers(perturbed[0])) << row.column;
    EXPECT_NE(numbers(plain[0]), numbers(perturbed[0])) << row.column;
  }
  // The humidity of every record, within (0, 1).
  const std::vector<MemberSummary> humid = runEnsemble(base, membersOf("member,humidityLogit\np,1.5\n"), {});
  auto series = std::make_shared<ForcingSeries>(*base.forcing);
  for (ForcingRecord& r : series->records) {
    // A humidity of 0.5 has odds of 1, which exp(1.5) raises to about 4.48, giving about 0.818.
    r.RH = logitShifted(r.RH, 1.5f, 0.0f, 1.0f);
    // Since values beyond a bound are returned as they are, this stops the test if a record held a
    // humidity above 1 that the shift did not touch.
    ASSERT_LE(r.RH, 1.0f);
  }
  SharedDeck byHand = base;
  byHand.forcing = series;
  const std::vector<MemberSummary> expected = runEnsemble(byHand, membersOf("member\np\n"), {});
  EXPECT_EQ(numbers(expected[0]), numbers(humid[0]));
  EXPECT_NE(numbers(plain[0]), numbers(humid[0]));
}

}  // namespace
}  // namespace pointsnow
