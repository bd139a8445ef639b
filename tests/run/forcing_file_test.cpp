// The forcing file: its two header reads, the skipped records, the records,
// and the start-up histories built from the header.
#include "model/run/forcing_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/run/run_setup.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;
using testing::ScratchDir;
using testing::writeFile;

class ForcingFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    writeFile(dir_ / "forcing.dat", content);
    return (dir_ / "forcing.dat").string();
  }

  ScratchDir dir_;
};

TEST_F(ForcingFileTest, ReadsTheHeaderOverSeveralLines) {
  ForcingFile file(write("1 5 2006 0 1\n0 0 0.5 0 -9999   initial state\n0,4,1  options\n"));
  const ForcingHeader header = file.readHeader();
  EXPECT_EQ(1, header.start.month);
  EXPECT_EQ(5, header.start.day);
  EXPECT_EQ(2006, header.start.year);
  EXPECT_SAME_FLOAT(0.0f, header.start.hour);
  EXPECT_SAME_FLOAT(1.0f, header.dt);
  EXPECT_SAME_FLOAT(0.5f, header.tausn);
  EXPECT_SAME_FLOAT(-9999.0f, header.tsInitial);
  EXPECT_EQ(0, header.skipCount);
  EXPECT_EQ(4, header.conductionMethod);
  EXPECT_EQ(1, header.groundHeatOption);
}

TEST_F(ForcingFileTest, TheSecondHeaderReadStartsOnTheNextLine) {
  ForcingFile file(write("12 20 2005 0 24 -4012.8 0.15 0.5 0.008 -6 99 98\n2 4 3\n"));
  const ForcingHeader header = file.readHeader();
  EXPECT_SAME_FLOAT(-4012.8f, header.Ub);
  EXPECT_SAME_FLOAT(0.15f, header.SWE);
  EXPECT_SAME_FLOAT(0.008f, header.SWEc);
  EXPECT_SAME_FLOAT(-6.0f, header.tsInitial);
  EXPECT_EQ(2, header.skipCount);
  EXPECT_EQ(3, header.groundHeatOption);
}

struct HeaderErrorCase {
  const char* name;
  const char* content;
  const char* message;  // after the file name
};

void PrintTo(const HeaderErrorCase& c, std::ostream* os) { *os << c.name; }

class HeaderErrors : public ForcingFileTest, public ::testing::WithParamInterface<HeaderErrorCase> {};

TEST_P(HeaderErrors, AreFatalWithTheirReason) {
  const std::string name = write(GetParam().content);
  ForcingFile file(name);
  EXPECT_EQ(name + GetParam().message, inputErrorOf([&] { file.readHeader(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Header, HeaderErrors,
    ::testing::Values(
        HeaderErrorCase{"dt_zero", "1 5 2006 0 0 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 5 (dt): the time step 0 hours is not supported: it must be above 0 and at most 24 "
                        "hours"},
        HeaderErrorCase{"dt_negative", "1 5 2006 0 -1 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 5 (dt): the time step -1 hours is not supported: it must be above 0 and at most "
                        "24 hours"},
        HeaderErrorCase{"dt_above_a_day", "1 5 2006 0\n24.5 0 0 0 0 -9999\n0 4 1\n",
                        ":2: item 5 (dt): the time step 24.5 hours is not supported: it must be above 0 and at most "
                        "24 hours"},
        HeaderErrorCase{"dt_not_a_number", "1 5 2006 0 hourly 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 5 (dt): expected a real number, found \"hourly\""},
        HeaderErrorCase{"month_13", "13 5 2006 0 1 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 1 (month): the month 13 is not a month of the year (1 to 12)"},
        HeaderErrorCase{"month_0", "0 5 2006 0 1 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 1 (month): the month 0 is not a month of the year (1 to 12)"},
        HeaderErrorCase{"month_real", "1.0 5 2006 0 1 0 0 0 0 -9999\n0 4 1\n",
                        ":1: item 1 (month): expected an integer, found \"1.0\""},
        HeaderErrorCase{"first_read_short", "1 5 2006 0 1 0 0 0 0\n",
                        ":1: end of file before item 10 (tsInitial) of the first header read (start time, time "
                        "step, initial state): expected a real number"},
        HeaderErrorCase{"second_read_missing", "1 5 2006 0 1 0 0 0 0 -9999 0 4 1\n",
                        ":1: end of file before item 1 (skipCount) of the second header read (skip count, "
                        "conduction method, ground heat option): expected an integer"},
        HeaderErrorCase{"option_not_integer", "1 5 2006 0 1 0 0 0 0 -9999\n0 4 2.\n",
                        ":2: item 3 (groundHeatOption): expected an integer, found \"2.\""}),
    [](const ::testing::TestParamInfo<HeaderErrorCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(ForcingFileTest, SkippedRecordsTakeSevenValuesOrEightWithGroundHeatFromRecords) {
  // Seven values per line: with ground heat option 2 each skipped record
  // takes its eighth value from the next line.
  const std::string records =
      "1 2 3 4 5 6 7\n"
      "8 9 10 11 12 13 14\n"
      "-1 0 1 0.5 10 0 -100 2 800\n";
  {
    ForcingFile file(write("1 1 2006 0 1 0 0 0 0 -9999\n1 4 1\n" + records));
    file.readHeader();
    file.skipRecord(1);
    ForcingRecord record;
    ASSERT_TRUE(file.readRecord(record));
    EXPECT_SAME_FLOAT(8.0f, record.Ta);
    EXPECT_SAME_FLOAT(-1.0f, record.QgObs);  // the record continued onto the next line
  }
  {
    ForcingFile file(write("1 1 2006 0 1 0 0 0 0 -9999\n1 4 2\n" + records));
    file.readHeader();
    file.skipRecord(2);
    ForcingRecord record;
    ASSERT_TRUE(file.readRecord(record));
    EXPECT_SAME_FLOAT(-1.0f, record.Ta);
    EXPECT_SAME_FLOAT(800.0f, record.QliObs);
  }
}

TEST_F(ForcingFileTest, TheEndOfTheFileInASkippedRecordIsFatal) {
  const std::string name = write("1 1 2006 0 1 0 0 0 0 -9999\n2 4 1\n1 2 3 4 5 6 7\n1 2 3\n");
  ForcingFile file(name);
  file.readHeader();
  file.skipRecord(1);
  EXPECT_EQ(name + ":4: end of file before item 4 (RH) of skipped record 2: expected a real number",
            inputErrorOf([&] { file.skipRecord(1); }));
}

TEST_F(ForcingFileTest, RecordsInEveryLayoutAndAnIncompleteLastRecord) {
  ForcingFile file(
      write("1 1 2006 0 1 0 0 0 0 -9999\n0 4 1\n"
            "-9.557, 0.0000000, 0.90, 0.779, 12.42\n0.00 -312.33 3.129 679.24\n"
            "\n"
            "1.5D0\t2e-3\t3\t0.5\t10\t200\t-50\t4\t700\tand text that is not read\r\n"
            "1 2 3 4 5 6 7 8"));
  file.readHeader();
  ForcingRecord record;
  ASSERT_TRUE(file.readRecord(record));
  EXPECT_SAME_FLOAT(-9.557f, record.Ta);
  EXPECT_SAME_FLOAT(12.42f, record.diurnalRange);
  EXPECT_SAME_FLOAT(0.0f, record.QsiObs);
  EXPECT_SAME_FLOAT(679.24f, record.QliObs);
  ASSERT_TRUE(file.readRecord(record));
  EXPECT_SAME_FLOAT(1.5f, record.Ta);
  EXPECT_SAME_FLOAT(0.002f, record.P);
  EXPECT_SAME_FLOAT(700.0f, record.QliObs);
  EXPECT_FALSE(file.readRecord(record));  // eight values, then the end of the file
}

TEST_F(ForcingFileTest, AValueThatCannotBeConvertedInARecordIsFatal) {
  const std::string name = write("1 1 2006 0 1 0 0 0 0 -9999\n0 4 1\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 n/a 7 8 9\n");
  ForcingFile file(name);
  file.readHeader();
  ForcingRecord record;
  ASSERT_TRUE(file.readRecord(record));
  EXPECT_EQ(name + ":4: item 6 (QsiObs): expected a real number, found \"n/a\"",
            inputErrorOf([&] { file.readRecord(record); }));
}

TEST_F(ForcingFileTest, RecordItemsAreRefusedWithTheRecordsLine) {
  const std::string name = write("1 1 2006 0 1 0 0 0 0 -9999\n0 4 1\n1 2 3 4 5 6 7 8 9\n\n1 2 3 4 -5 6 7 8 9\n");
  ForcingFile file(name);
  file.readHeader();
  ForcingRecord record;
  ASSERT_TRUE(file.readRecord(record));
  ASSERT_TRUE(file.readRecord(record));
  EXPECT_EQ(name + ":5: record 2, item 5 (diurnalRange): negative",
            inputErrorOf([&] { file.refuseRecordItem(5, "negative"); }));
}

// The 24-hour histories of the start-up.
struct HistoryCase {
  float dt;         // (hr)
  int stepsPerDay;  // entries of each history
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << "dt " << c.dt; }

class StartHistories : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(StartHistories, HoldOneDayOfStepsAllEmptyButTheNewest) {
  ForcingHeader header;
  header.dt = GetParam().dt;
  header.Ub = -2000.0f;
  header.SWE = 0.2f;
  header.tsInitial = -5.0f;
  ModelParams mp{};
  mp.soilDensity = 1700.0f;
  mp.soilLayerDepth = 0.1f;
  mp.soilSpecificHeat = 2.09f;
  const TemperatureHistory history = startHistories(header, mp, "forcing.dat");
  ASSERT_EQ(GetParam().stepsPerDay, history.stepsPerDay());
  ASSERT_EQ(history.Ts.size(), history.Tave.size());
  for (int n = 0; n + 1 < history.stepsPerDay(); ++n) {
    EXPECT_SAME_FLOAT(-9999.0f, history.Ts[static_cast<std::size_t>(n)]);
    EXPECT_SAME_FLOAT(-9999.0f, history.Tave[static_cast<std::size_t>(n)]);
  }
  EXPECT_SAME_FLOAT(-5.0f, history.Ts.back());
  // Ub / (Ci * (SWE * rhow) + (rhog * De) * Cg), the layer below freezing.
  EXPECT_SAME_FLOAT(-2000.0f / (2.09f * (0.2f * 1000.0f) + (1700.0f * 0.1f) * 2.09f), history.Tave.back());
}

INSTANTIATE_TEST_SUITE_P(TimeSteps, StartHistories,
                         ::testing::Values(HistoryCase{1.0f, 24}, HistoryCase{5.0f, 4}, HistoryCase{24.0f, 1},
                                           HistoryCase{3.0f, 8}, HistoryCase{0.5f, 48}, HistoryCase{7.0f, 3}));

TEST(StartHistoriesInitialValues, NoInitialSurfaceTemperatureGivesZero) {
  ForcingHeader header;
  header.dt = 1.0f;
  ModelParams mp{};
  mp.soilDensity = 1700.0f;
  mp.soilLayerDepth = 0.1f;
  mp.soilSpecificHeat = 2.09f;
  header.tsInitial = -9999.0f;
  header.Ub = 1000.0f;  // between 0 and the latent heat of the snow: at the melting point
  header.SWE = 0.1f;
  TemperatureHistory history = startHistories(header, mp, "forcing.dat");
  EXPECT_SAME_FLOAT(0.0f, history.Ts.back());
  EXPECT_SAME_FLOAT(0.0f, history.Tave.back());
  header.tsInitial = -12000.0f;
  header.Ub = 40000.0f;  // more than melts the snow: the layer warms
  history = startHistories(header, mp, "forcing.dat");
  EXPECT_SAME_FLOAT(0.0f, history.Ts.back());
  EXPECT_GT(history.Tave.back(), 0.0f);
}

TEST(StartHistoriesInitialValues, ATimeStepTooShortForTheHistoriesIsAnInputError) {
  ForcingHeader header;
  header.dt = 1.0e-9f;
  ModelParams mp{};
  EXPECT_NE(std::string::npos, inputErrorOf([&] {
                                 startHistories(header, mp, "forcing.dat");
                               }).find("forcing.dat: the time step is too short"));
}

}  // namespace
}  // namespace pointsnow
