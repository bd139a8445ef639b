// The forcing converter on a hand-made 12-column sample: units, the diurnal
// range of each calendar day, the header, records it must refuse, and no
// partial output file when it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tools/common/file_output.hpp"
#include "tools/metconvert/met_conversion.hpp"

namespace pt = pointsnow::tools;
namespace pts = pointsnow::testing;
namespace fs = std::filesystem;

namespace {

const fs::path samplePath = fs::path(TOOLS_TEST_DATA) / "sample_12col.txt";
// Line numbers count from 1 and include the comment lines, so record index i stands on line
// sampleFirstRecordLine + i; index 0 is 14 Jan 12:00 and index 12 is 15 Jan 00:00.
constexpr std::size_t sampleFirstRecordLine = 3;  // after two comment lines
constexpr std::size_t sampleRecords = 37;         // 14 Jan 2019 12:00 to 16 Jan 2019 00:00

// Reading stops at the first text that is not a number, so a damaged line gives a shorter vector
// rather than an error; callers that index the result rely on its length.
std::vector<double> numbersOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

struct Converted {
  std::vector<std::string> header;
  std::vector<std::vector<double>> records;
};

// Splits the converted forcing into its two header lines, kept as text for exact comparison, and
// its records, kept as numbers. Output with fewer than two lines makes at() throw, which fails the
// test. A pt::ToolError from the conversion passes through to the caller.
Converted convert(const std::string& text, const pt::ConversionSettings& settings = {}) {
  const auto lines = pts::lines(pt::convertMet12(text, settings).forcing);
  Converted out;
  out.header = {lines.at(0), lines.at(1)};
  for (std::size_t i = 2; i < lines.size(); ++i) out.records.push_back(numbersOf(lines[i]));
  return out;
}

// Loads the sample for each test and reads its records a second time without the converter, so
// that expected values come from the raw input and not from the code under test. The record count
// is asserted here because the tests index input_ and the output up to sampleRecords.
class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = pts::readFile(samplePath);
    ASSERT_FALSE(text_.empty()) << samplePath;
    for (const auto& line : pts::lines(text_))
      if (!line.empty() && line[0] != '#') input_.push_back(numbersOf(line));
    ASSERT_EQ(input_.size(), sampleRecords);
  }
  // The sample with its n-th record line (1-based among all lines) replaced.
  std::string withLine(std::size_t lineNumber, const std::string& replacement) const {
    auto lines = pts::lines(text_);
    lines.at(lineNumber - 1) = replacement;
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }
  std::string text_;
  std::vector<std::vector<double>> input_;  // the 12 numbers of every record
};

// Input columns, from 0, are year, month, day, hour, shortwave, longwave, snowfall, rainfall, air
// temperature, humidity, wind and pressure. The factor 3.6 serves two conversions: W/m2 to
// kJ/m2/h, and kg/m2/s to metres of water per hour (3600 s over 1000 kg/m3). Tolerances of 5e-4
// and 5e-5 leave room for values rounded to three and four decimals.
TEST_F(Sample, UnitsAreConvertedToTheModelsOwn) {
  const auto out = convert(text_);
  ASSERT_EQ(out.records.size(), sampleRecords);
  for (std::size_t i = 0; i < sampleRecords; ++i) {
    const auto& in = input_[i];
    const auto& r = out.records[i];
    ASSERT_EQ(r.size(), 9u);
    EXPECT_NEAR(r[0], in[8] - 273.15, 5e-4) << "Ta, record " << i;
    EXPECT_NEAR(r[1], (in[6] + in[7]) * 3.6, 1e-9) << "P, record " << i;
    EXPECT_NEAR(r[2], in[10], 5e-4) << "V, record " << i;
    EXPECT_NEAR(r[3], in[9] / 100.0, 5e-5) << "RH, record " << i;
    EXPECT_NEAR(r[5], in[4] * 3.6, 5e-4) << "QsiObs, record " << i;
    EXPECT_NEAR(r[8], in[5] * 3.6, 5e-4) << "QliObs, record " << i;
    EXPECT_EQ(r[7], 0.0) << "QgObs, record " << i;
    // QnetOb: 0.2 of the shortwave, all the longwave, less snow's emission at min(Ta, 0 C).
    const double surface = std::min(in[8], 273.15);
    // The expected value is built from the converted fluxes r[5] and r[8], which may be rounded
    // themselves, hence the wider tolerance. At the 273.15 K cap the emission term is about 1125
    // kJ/m2/h.
    EXPECT_NEAR(r[6], 0.2 * r[5] + r[8] - 0.99 * 5.670374e-8 * 3.6 * std::pow(surface, 4.0), 0.01) << i;
  }
  // Spot values, worked by hand from the first record and the snowy hours.
  EXPECT_EQ(out.records[0][0], -3.75);
  EXPECT_EQ(out.records[0][5], 1152.0);  // 320 W/m2
  EXPECT_EQ(out.records[0][8], 784.8);   // 218 W/m2
  EXPECT_EQ(out.records[0][3], 0.67);
  EXPECT_NEAR(out.records[27][1], 0.00014 * 3.6, 1e-12);  // 15 Jan 15:00, rain only
}

// Every hour of a day must carry the range of that whole day, including hours still to come, so
// the converter cannot fill this column from the records read so far.
TEST_F(Sample, DiurnalRangeIsMaxMinusMinOfEachCalendarDay) {
  const auto out = convert(text_);
  std::map<int, std::pair<double, double>> days;  // day of month -> (min, max) in K
  for (const auto& in : input_) {
    // A new day starts with minimum and maximum both at its first temperature, so a day with one
    // record has range 0. The day of the month is enough as key because the sample stays within
    // one month.
    auto [it, inserted] = days.try_emplace(static_cast<int>(in[2]), in[8], in[8]);
    it->second.first = std::min(it->second.first, in[8]);
    it->second.second = std::max(it->second.second, in[8]);
  }
  for (std::size_t i = 0; i < sampleRecords; ++i) {
    const auto& day = days[static_cast<int>(input_[i][2])];
    EXPECT_NEAR(out.records[i][4], day.second - day.first, 5e-4) << "record " << i;
  }
  EXPECT_NEAR(out.records[0][4], 6.2, 5e-4);  // the afternoon and evening of the 14th: 270.7 - 264.5 K
  EXPECT_EQ(out.records.back()[4], 0.0);      // the 16th holds one record
}

TEST_F(Sample, HeaderStartsAtTheFirstRecordAndCarriesTheOptions) {
  // The input gives year, month, day, but the header starts with month, day, year and then the
  // hour. The first line ends with the five initial state values, and the second ends with the
  // conduction and ground heat options.
  EXPECT_EQ(convert(text_).header, (std::vector<std::string>{"1 14 2019 12 1 0 0 0 0 -9999", "0 4 1"}));
  pt::ConversionSettings settings;
  settings.hourOffset = -13;
  // SWE is the second state value and tsInitial the fifth, so 0.42 and -6 must appear in those
  // places while the three zeros between and before them stay.
  settings.header.SWE = 0.42;
  settings.header.tsInitial = -6.0;
  settings.header.conductionOption = 1;
  settings.header.groundHeatOption = 2;
  const auto shifted = convert(text_, settings);
  EXPECT_EQ(shifted.header, (std::vector<std::string>{"1 13 2019 23 1 0 0.42 0 0 -6", "0 1 2"}));
  // Shifted 13 hours back, 14 Jan 12:00 becomes 13 Jan 23:00, alone on its day,
  // and 16 Jan 00:00 joins the 15th.
  EXPECT_EQ(shifted.records.front()[4], 0.0);
  EXPECT_NE(shifted.records.back()[4], 0.0);
}

TEST_F(Sample, ReadsWhatTheFormatAllows) {
  // Windows line ends, blank lines, hour 24, a missing pressure, a small
  // negative night shortwave and a humidity just above 100 % are all usable.
  std::string crlf;
  // Each line gets a Windows line end and an empty line after it. Only the records are compared,
  // since the extra lines change the line numbers but must not change the data.
  for (const auto& line : pts::lines(text_)) crlf += line + "\r\n\r\n";
  EXPECT_EQ(convert(crlf).records, convert(text_).records);

  const std::string hour24 = withLine(sampleFirstRecordLine + 11, "2019 1 14 24 0 215 0 0 264.5 76.8 1.2 86070");
  EXPECT_THROW(convert(hour24), pt::ToolError);  // 14 Jan 24:00 is 15 Jan 00:00: a gap after 22:00
  // 15 Jan 24:00 is the same instant as the 16 Jan 00:00 record it replaces, so the hourly
  // sequence holds. The -9999 pressure is accepted here, while the same marker in the wind column
  // is refused below.
  const std::string lastAs24 = withLine(sampleFirstRecordLine + 36, "2019 1 15 24 0 290 0 0 265.2 90 3 -9999");
  const auto accepted = convert(lastAs24);
  EXPECT_EQ(accepted.records.size(), sampleRecords);
  EXPECT_NEAR(accepted.records.back()[0], 265.2 - 273.15, 5e-4);
  const auto nightOffset =
      convert(withLine(sampleFirstRecordLine + 6, "2019 1 14 18 -2.5 217.9 0 0 269.4 72 2.9 86220"));
  // The -2.5 W/m2 must come out as exactly zero, not as -9 kJ/m2/h.
  EXPECT_EQ(nightOffset.records[6][5], 0.0);
  // A humidity sensor's overshoot in fog is saturated air.
  const auto fog = convert(withLine(sampleFirstRecordLine + 6, "2019 1 14 18 0 217.9 0 0 269.4 102.2 2.9 86220"));
  EXPECT_EQ(fog.records[6][3], 1.0);
}

// One record that must be refused: `what` labels a failure, and `message` is a fragment the error
// text must contain.
struct Refusal {
  const char* what;
  const char* line;  // replaces record line 5 of the sample (14 Jan 16:00)
  const char* message;
};

const Refusal refusals[] = {
    {"too few columns", "2019 1 14 16 55.6 213.0 0 0 270.6 69.5 3.0", "expected 12 values"},
    {"too many columns", "2019 1 14 16 55.6 213.0 0 0 270.6 69.5 3.0 86280 7", "found 13"},
    {"text", "2019 1 14 16 55.6 213.0 0 0 warm 69.5 3.0 86280", "column 9 (air temperature): 'warm' is not a number"},
    {"NaN", "2019 1 14 16 55.6 NaN 0 0 270.6 69.5 3.0 86280", "column 6 (longwave): missing value 'NaN'"},
    {"-999", "2019 1 14 16 55.6 213.0 0 0 270.6 -999 3.0 86280", "column 10 (relative humidity): missing value (-999)"},
    {"-9999.0", "2019 1 14 16 55.6 213.0 0 0 270.6 69.5 -9999.0 86280", "column 11 (wind speed): missing value"},
    {"-999.9", "2019 1 14 16 -999.9 213.0 0 0 270.6 69.5 3.0 86280", "column 5 (shortwave): missing value"},
    {"negative snowfall", "2019 1 14 16 55.6 213.0 -1e-5 0 270.6 69.5 3.0 86280", "kg/m2/s is negative"},
    {"Celsius", "2019 1 14 16 55.6 213.0 0 0 -2.5 69.5 3.0 86280", "is not an air temperature in kelvin"},
    {"wind beyond the float range", "2019 1 14 16 55.6 213.0 0 0 270.6 69.5 1e39 86280",
     "column 11 (wind speed): 1e39 m/s is beyond any wind"},
    {"pressure in hPa", "2019 1 14 16 55.6 213.0 0 0 270.6 69.5 3.0 862.8",
     "Pa is not an air pressure where snow lies"},
    {"rain in mm/h", "2019 1 14 16 55.6 213.0 0 2.5 270.6 69.5 3.0 86280", "kg/m2/s is beyond any rainfall"},
    {"shortwave above the sun", "2019 1 14 16 5000 213.0 0 0 270.6 69.5 3.0 86280", "W/m2 is not a shortwave flux"},
    {"humidity", "2019 1 14 16 55.6 213.0 0 0 270.6 140 3.0 86280", "is not a relative humidity"},
    {"not a date", "2019 2 30 16 55.6 213.0 0 0 270.6 69.5 3.0 86280", "2019 2 30 is not a date"},
    {"fractional hour", "2019 1 14 16.5 55.6 213.0 0 0 270.6 69.5 3.0 86280", "is not a whole number"},
    {"gap", "2019 1 14 17 55.6 213.0 0 0 270.6 69.5 3.0 86280",
     "2019-01-14 17:00 leaves a gap after 2019-01-14 15:00 (line 6)"},
    {"repeat", "2019 1 14 15 55.6 213.0 0 0 270.6 69.5 3.0 86280", "2019-01-14 15:00 does not come after"},
};

TEST_F(Sample, RecordsThatCannotBeFilledAreRefusedNamingTheLine) {
  const std::size_t line = sampleFirstRecordLine + 4;
  for (const auto& refusal : refusals) {
    // Catching the error inside the loop lets the remaining cases run and puts the label of the
    // failing one in the message. Another exception type is not caught here and fails the test.
    try {
      convert(withLine(line, refusal.line));
      ADD_FAILURE() << refusal.what << ": accepted";
    } catch (const pt::ToolError& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match at the start alone, so this checks that the
      // message begins with the line number.
      EXPECT_EQ(message.rfind("input line " + std::to_string(line), 0), 0u) << refusal.what << ": " << message;
      EXPECT_NE(message.find(refusal.message), std::string::npos) << refusal.what << ": " << message;
    }
  }
  EXPECT_THROW(convert("# only a comment\n\n"), pt::ToolError);
}

TEST_F(Sample, ARefusedConversionLeavesNoFileAndAnOldOneUntouched) {
  pts::ScratchDir scratch;
  // The bad record comes after 30 good ones, so a program that wrote its output while reading
  // would already have something on disk when it fails.
  pts::writeFile(scratch / "bad.txt", withLine(sampleFirstRecordLine + 30, "2019 1 15 12 1 2 3"));
  pts::writeFile(scratch / "old.dat", "earlier forcing\n");
  for (const char* target : {"new.dat", "old.dat"}) {
    const auto result =
        pts::runProgram(METCONVERT_PROGRAM, {"bad.txt", target, "--transmission-file", "tf.dat"}, scratch.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The program puts its own name and the input file's name before the converter's message.
    EXPECT_EQ(result.err, "metconvert: bad.txt: input line " + std::to_string(sampleFirstRecordLine + 30) +
                              ": expected 12 values (year month day hour SW LW snowfall rainfall Ta RH wind pressure), "
                              "found 7\n");
  }
  EXPECT_FALSE(fs::exists(scratch / "new.dat"));
  EXPECT_FALSE(fs::exists(scratch / "tf.dat"));
  EXPECT_EQ(pts::readFile(scratch / "old.dat"), "earlier forcing\n");
  // Looks through the whole directory, because a leftover temporary file could belong to either
  // target or to the transmission file.
  for (const auto& entry : fs::directory_iterator(scratch.path()))
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

TEST_F(Sample, ProgramWritesTheForcingTheTransmissionFileAndASummary) {
  pts::ScratchDir scratch;
  pts::writeFile(scratch / "old.dat", "earlier forcing\n");
  // The target already exists, so this run also shows that a successful conversion replaces the
  // old content.
  const auto result = pts::runProgram(METCONVERT_PROGRAM,
                                      {samplePath.string(), "old.dat", "--transmission-file", "tf.dat",
                                       "--initial-state", "0,0.1,0,0,-9999", "--hour-offset", "1"},
                                      scratch.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "wrote 37 hourly records, 2019-01-14 13:00 to 2019-01-16 01:00, to old.dat\n"
            "mean air pressure 85860 Pa (the site file's second value)\n");
  // These settings must mean the same as the command line above: 0.1 is the second initial state
  // value, and the other four equal the defaults. The file is then compared with the converter's
  // own text, byte for byte.
  pt::ConversionSettings settings;
  settings.hourOffset = 1;
  settings.header.SWE = 0.1;
  EXPECT_EQ(pts::readFile(scratch / "old.dat"), pt::convertMet12(text_, settings).forcing);
  const auto tf = pts::lines(pts::readFile(scratch / "tf.dat"));
  ASSERT_EQ(tf.size(), 2u);
  EXPECT_EQ(tf[0], "0.8 2.4");
  // The blank after the 1 belongs to the check; without it a line starting with 10 would pass too.
  EXPECT_EQ(tf[1].rfind("1 ", 0), 0u);
  // Standard input and output work too, without the summary.
  const auto piped = pts::runProgram(METCONVERT_PROGRAM, {"-", "-"}, scratch.path(), text_);
  EXPECT_EQ(piped.status, 0);
  // Equality with the bare forcing text also proves that no summary line is mixed into standard
  // output, where it would spoil the data.
  EXPECT_EQ(piped.out, pt::convertMet12(text_, {}).forcing);
}

}  // namespace
