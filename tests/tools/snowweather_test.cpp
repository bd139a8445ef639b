// The weather generator: the same seed gives the same bytes (and the
// committed examples regenerate exactly), and the series looks like a
// mountain winter: cold months with snow, a spring with rain on snow, calm
// nights, sunshine only by day, a diurnal range that is each day's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tools/snowweather/sky_radiation.hpp"
#include "tools/snowweather/solar_geometry.hpp"
#include "tools/snowweather/weather_generator.hpp"

namespace pt = pointsnow::tools;
namespace pts = pointsnow::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::vector<double>> recordsOf(const std::string& forcing) {
  std::istringstream in(forcing);
  std::string line;
  // The two header lines are dropped, and each later line becomes one record. Reading a record
  // stops at the first item that is not a number, so a test that indexes into records has to check
  // their length first.
  std::getline(in, line);
  std::getline(in, line);
  std::vector<std::vector<double>> records;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> record;
    double v;
    while (values >> v) record.push_back(v);
    records.push_back(record);
  }
  return records;
}

TEST(SnowWeather, SameSeedGivesTheSameBytesAndAnotherSeedOtherWeather) {
  pts::ScratchDir scratch;
  const std::vector<std::string> arguments = {"--seed", "42", "--start", "2020-11-01", "--end", "2021-01-31"};
  auto first = arguments, second = arguments;
  first.insert(first.end(), {"-o", "a.dat"});
  second.insert(second.end(), {"-o", "b.dat"});
  ASSERT_EQ(pts::runProgram(SNOWWEATHER_PROGRAM, first, scratch.path()).status, 0);
  ASSERT_EQ(pts::runProgram(SNOWWEATHER_PROGRAM, second, scratch.path()).status, 0);
  const std::string a = pts::readFile(scratch / "a.dat");
  EXPECT_EQ(a, pts::readFile(scratch / "b.dat"));
  // Standard output carries the same bytes as the file.
  EXPECT_EQ(pts::runProgram(SNOWWEATHER_PROGRAM, arguments, scratch.path()).out, a);
  auto other = arguments;
  // Index 1 is the value that follows "--seed", so the order of the arguments above matters.
  other[1] = "43";
  const auto otherRun = pts::runProgram(SNOWWEATHER_PROGRAM, other, scratch.path());
  EXPECT_NE(otherRun.out, a);
  EXPECT_EQ(otherRun.out.substr(0, otherRun.out.find('\n')), a.substr(0, a.find('\n')));  // same header
}

// Each example's snowweather.args holds the options its forcing.dat and
// tf.dat were made with; regenerating them must give the committed bytes.
TEST(SnowWeather, CommittedExamplesRegenerateByteForByte) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(POINTSNOW_EXAMPLES_DIR)) {
    const fs::path argsFile = entry.path() / "snowweather.args";
    // Entries without an args file are passed over. The count at the end makes up for that, since
    // a directory with no examples would otherwise pass, and it has to be raised when an example
    // is added.
    if (!fs::exists(argsFile)) continue;
    std::vector<std::string> arguments;
    std::ifstream in(argsFile);
    std::string line;
    while (std::getline(in, line)) {
      // "#" marks a comment only as the first character of a line. The other lines are split at
      // blanks with no quoting, so an option's value cannot contain a blank.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string word;
      while (words >> word) arguments.push_back(word);
    }
    // The relative output names send the new files into the scratch directory, which leaves the
    // committed ones untouched for the comparison.
    arguments.insert(arguments.end(), {"-o", "forcing.dat", "--transmission-file", "tf.dat"});
    pts::ScratchDir scratch;
    const auto result = pts::runProgram(SNOWWEATHER_PROGRAM, arguments, scratch.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(pts::readFile(scratch / "forcing.dat") == pts::readFile(entry.path() / "forcing.dat"))
        << entry.path() << ": forcing.dat differs from what its snowweather.args make";
    EXPECT_TRUE(pts::readFile(scratch / "tf.dat") == pts::readFile(entry.path() / "tf.dat"))
        << entry.path() << ": tf.dat differs from what its snowweather.args make";
    ++checked;
  }
  EXPECT_EQ(checked, 2) << "expected the two example sites under " << POINTSNOW_EXAMPLES_DIR;
}

// The season with default settings is generated once and shared by the tests of this class through
// a const reference. The pointer is null before SetUpTestSuite and after TearDownTestSuite, so
// series() may be used only while the suite runs.
class Season : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { series_ = new std::vector<pt::HourlyWeather>(pt::generateWeather({})); }
  static void TearDownTestSuite() {
    delete series_;
    series_ = nullptr;
  }
  static const std::vector<pt::HourlyWeather>& series() { return *series_; }

  struct Month {
    double meanTa = 0.0;
    // Hours from 0 to 3 C count in neither sum, so snow and rain together can fall short of the
    // month's total.
    double snow = 0.0;  // mm of water falling as snow (Ta below 0)
    double rain = 0.0;  // mm falling above 3 C
    int hours = 0;
    int calm = 0;
  };
  // Months are keyed by number alone, which works because the nine-month season has none twice.
  // meanTa holds a sum until the last loop divides it, and hours is at least 1 there because an
  // entry appears only when an hour is added to it.
  static std::map<int, Month> months() {
    std::map<int, Month> out;
    for (const auto& w : series()) {
      Month& m = out[w.time.date.month];
      m.meanTa += w.Ta;
      if (w.Ta < 0.0) m.snow += w.P * 1000.0;
      if (w.Ta > 3.0) m.rain += w.P * 1000.0;
      m.calm += w.V == 0.0 ? 1 : 0;
      ++m.hours;
    }
    for (auto& [month, m] : out) m.meanTa /= m.hours;
    return out;
  }

 private:
  static std::vector<pt::HourlyWeather>* series_;
};
std::vector<pt::HourlyWeather>* Season::series_ = nullptr;

TEST_F(Season, CoversOctoberToJuneHourByHour) {
  ASSERT_EQ(series().size(), 273u * 24u);  // 1 October 2021 to 30 June 2022
  EXPECT_EQ(series().front().time, (pt::CalendarHour{{2021, 10, 1}, 0}));
  EXPECT_EQ(series().back().time, (pt::CalendarHour{{2022, 6, 30}, 23}));
  for (std::size_t i = 1; i < series().size(); ++i)
    ASSERT_EQ(pt::hoursFromCalendar(series()[i].time), pt::hoursFromCalendar(series()[i - 1].time) + 1);
}

TEST_F(Season, WinterIsColdAndSnowySpringWarmsAndRainsOnTheSnow) {
  const auto m = months();
  for (int winter : {12, 1, 2}) {
    EXPECT_LT(m.at(winter).meanTa, 0.0) << "month " << winter;
    EXPECT_GT(m.at(winter).snow, 30.0) << "month " << winter;
  }
  EXPECT_GT(m.at(4).meanTa, m.at(2).meanTa + 4.0);
  EXPECT_GT(m.at(6).meanTa, 8.0);
  EXPECT_GT(m.at(4).rain, 10.0);  // the warm spring storm
  double total = 0.0;
  for (const auto& w : series()) total += w.P * 1000.0;
  EXPECT_GT(total, 700.0);
  EXPECT_LT(total, 2000.0);
}

TEST_F(Season, EveryValueStaysWithinWhatAStationMeasures) {
  for (const auto& w : series()) {
    ASSERT_GE(w.P, 0.0);
    ASSERT_NEAR(w.snowfall + w.rainfall, w.P, 1e-12);
    ASSERT_GE(w.V, 0.0);
    ASSERT_LT(w.V, 40.0);
    ASSERT_GT(w.RH, 0.0);
    ASSERT_LE(w.RH, 1.0);
    ASSERT_GE(w.Qsi, 0.0);
    // 1 W/m2 is 3.6 kJ/m2/hr, so the limits of 400 and 1500 are about 111 and 417 W/m2.
    ASSERT_GT(w.Qli, 400.0);   // about 110 W/m2, a very cold clear sky
    ASSERT_LT(w.Qli, 1500.0);  // about 420 W/m2, a warm overcast one
    ASSERT_GT(w.Ta, -40.0);
    ASSERT_LT(w.Ta, 35.0);
  }
}

TEST_F(Season, CalmHoursComeOnSomeNightsOnly) {
  int calm = 0, calmByDay = 0;
  for (const auto& w : series()) {
    if (w.V != 0.0) continue;
    ++calm;
    if (w.time.hour >= 10 && w.time.hour < 17) ++calmByDay;
  }
  EXPECT_GT(calm, static_cast<int>(series().size()) / 50);
  EXPECT_LT(calm, static_cast<int>(series().size()) / 4);
  // Hours 10 to 16 are 7 of 24, or 29 percent, so calm hours spread evenly over the day would
  // exceed the fifth allowed here.
  EXPECT_LT(calmByDay, calm / 5);
}

TEST_F(Season, SunshineFollowsTheSunAndTheClouds) {
  double clearNoon = 0.0, cloudyNoon = 0.0;
  int clearCount = 0, cloudyCount = 0;
  for (const auto& w : series()) {
    const int day = pt::dayOfYear(w.time.date);
    // The latitude has to be the one the series was generated with. Otherwise the hours of
    // darkness would not line up, and the exact test for zero sunshine at night could fail near
    // sunrise and sunset.
    const double clear = pt::clearSkyShortwave(46.5, day, w.time.hour);
    if (clear == 0.0) {
      ASSERT_EQ(w.Qsi, 0.0) << "sunshine at night";
    }
    // Never above the top of the atmosphere's flux on a horizontal surface.
    ASSERT_LE(w.Qsi, pt::solarConstant * 1.04);
    if (w.time.hour == 12 && w.cloud < 0.2) clearNoon += w.Qsi / clear, ++clearCount;
    if (w.time.hour == 12 && w.cloud > 0.9) cloudyNoon += w.Qsi / clear, ++cloudyCount;
  }
  ASSERT_GT(clearCount, 5);
  ASSERT_GT(cloudyCount, 5);
  EXPECT_GT(clearNoon / clearCount, 0.9);
  EXPECT_LT(cloudyNoon / cloudyCount, 0.5);
  // Summer noon sun is far higher than winter noon sun.
  EXPECT_GT(pt::clearSkyShortwave(46.5, 172, 12), 2.0 * pt::clearSkyShortwave(46.5, 355, 12));
  EXPECT_EQ(pt::clearSkyShortwave(46.5, 355, 2), 0.0);
}

TEST_F(Season, DiurnalRangeIsTheDaysOwnAndWiderUnderClearSkies) {
  std::map<long, std::pair<double, double>> days;
  for (const auto& w : series()) {
    // The first hour of a day sets both ends of the range to its own temperature, and later hours
    // find that entry and widen it. The ranges are complete only after this loop, hence the second
    // pass for the comparison.
    auto [it, inserted] = days.try_emplace(pt::daysFromCivil(w.time.date), w.Ta, w.Ta);
    it->second.first = std::min(it->second.first, w.Ta);
    it->second.second = std::max(it->second.second, w.Ta);
  }
  double clearRange = 0.0, cloudyRange = 0.0;
  int clearDays = 0, cloudyDays = 0;
  std::map<long, double> dayCloud;
  // Adding a 24th of each hour's cloud gives the daily mean, which holds because the series has
  // all 24 hours of each day.
  for (const auto& w : series()) dayCloud[pt::daysFromCivil(w.time.date)] += w.cloud / 24.0;
  for (const auto& w : series()) {
    const long day = pt::daysFromCivil(w.time.date);
    ASSERT_NEAR(w.diurnalRange, days[day].second - days[day].first, 1e-9);
    // The range is repeated on every hour of a day, so going on only at hour 0 counts each day
    // once. Days with a mean cloud from 0.3 to 0.8 go into neither group.
    if (w.time.hour != 0) continue;
    if (dayCloud[day] < 0.3) clearRange += w.diurnalRange, ++clearDays;
    if (dayCloud[day] > 0.8) cloudyRange += w.diurnalRange, ++cloudyDays;
  }
  ASSERT_GT(clearDays, 5);
  ASSERT_GT(cloudyDays, 5);
  EXPECT_GT(clearRange / clearDays, cloudyRange / cloudyDays + 3.0);
}

TEST(SnowWeatherSettings, OffsetFactorAndHemisphereDoWhatTheySay) {
  pt::WeatherSettings base;
  base.lastDay = {2021, 12, 31};
  pt::WeatherSettings colder = base, wetter = base;
  colder.temperatureOffset = -3.0;
  wetter.precipitationFactor = 2.0;
  // The three runs differ only in the offset and the factor, so temperatures can be compared hour
  // by hour. Precipitation is compared by its total, within 0.1 percent.
  const auto a = pt::generateWeather(base), b = pt::generateWeather(colder), c = pt::generateWeather(wetter);
  ASSERT_EQ(a.size(), b.size());
  double sumA = 0.0, sumC = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(b[i].Ta, a[i].Ta - 3.0, 0.006);  // the same weather, 3 degrees colder (up to rounding)
    sumA += a[i].P;
    sumC += c[i].P;
  }
  EXPECT_NEAR(sumC, 2.0 * sumA, 1e-3 * sumA);

  // In the south, July is the depth of winter.
  pt::WeatherSettings south;
  south.latitude = -45.0;
  south.firstDay = {2021, 1, 1};
  south.lastDay = {2021, 12, 31};
  double january = 0.0, july = 0.0;
  for (const auto& w : pt::generateWeather(south)) {
    if (w.time.date.month == 1) january += w.Ta;
    if (w.time.date.month == 7) july += w.Ta;
  }
  // Both months have 31 days, so each sum covers 744 hours, and the condition asks for a January
  // mean more than 8 degrees above that of July.
  EXPECT_GT(january, july + 31 * 24 * 8.0);
}

TEST(SnowWeatherOutput, TwelveColumnFormatConvertsBackToTheSameForcing) {
  pts::ScratchDir scratch;
  const std::vector<std::string> period = {"--start", "2022-03-01", "--end", "2022-04-30"};
  auto direct = period, twelve = period;
  direct.insert(direct.end(), {"-o", "direct.dat"});
  twelve.insert(twelve.end(), {"--format", "12col", "-o", "met.txt"});
  ASSERT_EQ(pts::runProgram(SNOWWEATHER_PROGRAM, direct, scratch.path()).status, 0);
  ASSERT_EQ(pts::runProgram(SNOWWEATHER_PROGRAM, twelve, scratch.path()).status, 0);
  // Converting the 12-column file back should give what the generator writes directly, so
  // direct.dat serves as the expected result. Of the header, only the first line is compared.
  const auto converted = pts::runProgram(METCONVERT_PROGRAM, {"met.txt", "converted.dat"}, scratch.path());
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string a = pts::readFile(scratch / "direct.dat"), b = pts::readFile(scratch / "converted.dat");
  EXPECT_EQ(a.substr(0, a.find('\n')), b.substr(0, b.find('\n')));
  const auto ra = recordsOf(a), rb = recordsOf(b);
  ASSERT_EQ(ra.size(), 61u * 24u);
  ASSERT_EQ(ra.size(), rb.size());
  // The 12-column file rounds W/m2 to 0.1 (0.36 kJ/m2/hr), kelvin to 0.01 and % to 0.1.
  const double tolerance[9] = {0.006, 2e-6, 0.051, 0.0006, 0.011, 0.19, 0.4, 0.0, 0.19};
  // Half a step of 0.36 is 0.18, just under the tolerance of 0.19 for the sixth and ninth values.
  // The eighth has a tolerance of 0 and must come back equal.
  for (std::size_t i = 0; i < ra.size(); ++i) {
    ASSERT_EQ(ra[i].size(), 9u);
    ASSERT_EQ(rb[i].size(), 9u);
    for (int v = 0; v < 9; ++v) ASSERT_NEAR(ra[i][v], rb[i][v], tolerance[v]) << "record " << i << " value " << v + 1;
  }
}

TEST(SnowWeatherOutput, HeaderCarriesTheStartAndTheChosenState) {
  pts::ScratchDir scratch;
  const auto result = pts::runProgram(
      SNOWWEATHER_PROGRAM,
      {"--start", "2023-12-01", "--end", "2023-12-02", "--initial-state", "-2000,0.3,0.8,0.002,-5", "--conduction", "2",
       "--ground-heat", "3", "--transmission-file", "tf.dat", "--transmission-coefficients", "0.75,2.2"},
      scratch.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // The nested search finds the second line end, so exactly the first two lines are compared. The
  // five state values close the first line in the order given, and the second ends with the
  // conduction 2 and the ground heat 3.
  EXPECT_EQ(result.out.substr(0, result.out.find('\n', result.out.find('\n') + 1) + 1),
            "12 1 2023 0 1 -2000 0.3 0.8 0.002 -5\n0 2 3\n");
  // The end day is included: 1 and 2 December give 2 * 24 = 48 records.
  EXPECT_EQ(recordsOf(result.out).size(), 48u);
  const std::string tf = pts::readFile(scratch / "tf.dat");
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix. The period lies within December, so a single line for month 12 follows the
  // coefficients.
  EXPECT_EQ(tf.rfind("0.75 2.2\n12 ", 0), 0u) << tf;
  EXPECT_EQ(std::count(tf.begin(), tf.end(), '\n'), 2);
}

TEST(SnowWeatherOutput, SettingsItCannotUseAreRefused) {
  pts::ScratchDir scratch;
  const std::vector<std::vector<std::string>> bad = {
      {"--start", "2022-05-01", "--end", "2022-04-30"},
      {"--start", "2022-02-30"},
      {"--latitude", "95"},
      {"--format", "csv"},
      {"--seed", "-1"},
      {"--precipitation-factor", "-1"},
  };
  for (const auto& arguments : bad) {
    auto withOutput = arguments;
    // With an output name given, the last check can show that a refused run leaves no file behind.
    withOutput.insert(withOutput.end(), {"-o", "x.dat"});
    const auto result = pts::runProgram(SNOWWEATHER_PROGRAM, withOutput, scratch.path());
    EXPECT_EQ(result.status, 2) << arguments[0] << " " << arguments[1];
    EXPECT_NE(result.err.find("snowweather: "), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch / "x.dat"));
  }
}

}  // namespace
