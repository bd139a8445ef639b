// The control, parameter, site and transmission-factor files, and the
// start-up check of the values the model cannot work with.
#include "model/run/input_files.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/run/input_error.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/typical_records.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;
using testing::ScratchDir;
using testing::writeFile;

// The 32 values are two literals of 16 that the compiler joins, so the blank closing the first one
// is needed: without it 4.0 and 0.0654 would run together. One blank stands between neighbours,
// because the layout test turns every blank into a line break.
constexpr const char* typicalParams =
    "3.0 -1.0 0.99 2.09 2.0 0.010 450 1700 0.05 20 0.1 0.25 0.95 0.65 1.0 4.0 "
    "0.0654 1.0 0 0 0.01 0.0 0.98 0.5 0.0 0.5 0.0046 0.25 0.5 0.857 0.16 0.5";

// The tests write small files as text and hand their paths to the readers. GoogleTest builds a new
// fixture object for each test, so names such as a.dat or short.dat can be used again in another
// test.
class InputFilesTest : public ::testing::Test {
 protected:
  // Returns the path as well as writing the file, because the readers put the path they were given
  // in front of their messages. The expected texts are therefore built from this return value.
  std::string write(const std::string& name, const std::string& content) {
    writeFile(dir_ / name, content);
    return (dir_ / name).string();
  }

  ScratchDir dir_;
};

TEST_F(InputFilesTest, ControlFileNamesMayBeQuotedAndShareLines) {
  // The five names run over three lines, separated by blanks, a comma or a line end, and the
  // quotes keep the blank inside "out put.dat". What follows the fifth name on its line is
  // dropped, and the integer is read from the line after it.
  const std::string name = write("control.dat",
                                 "'forcing.dat' \"out put.dat\", param.dat\n"
                                 "site.dat\n"
                                 "'tf.dat  '  the rest of this line is not read\n"
                                 "3  the radiation option\n");
  const ControlFile control = readControlFile(name);
  EXPECT_EQ("forcing.dat", control.forcingFile);
  EXPECT_EQ("out put.dat", control.outputFile);
  EXPECT_EQ("param.dat", control.paramFile);
  EXPECT_EQ("site.dat", control.siteFile);
  EXPECT_EQ("tf.dat", control.transmissionFile);  // trailing blanks are not part of a name
  EXPECT_EQ(3, control.radiationOption);
}

TEST_F(InputFilesTest, ControlFileNamesAreTakenWhole) {
  // 250 letters and the 12 characters of "/forcing.dat" make a name of 262 characters, which must
  // come back uncut. The slash also has to stay part of an unquoted name.
  const std::string longName = std::string(250, 'n') + "/forcing.dat";
  const std::string name = write("control.dat", longName + "\nb\nc\nd\ne\n-1\n");
  const ControlFile control = readControlFile(name);
  EXPECT_EQ(longName, control.forcingFile);
  EXPECT_EQ(-1, control.radiationOption);
}

TEST_F(InputFilesTest, ControlFileRadiationOptionStartsOnTheNextLine) {
  // Six items on one line: the option is looked for on the following line.
  const std::string name = write("control.dat", "a b c d e 1\n");
  EXPECT_EQ(name + ":1: end of file before item 1 (radiationOption) of the radiation option: expected an integer",
            inputErrorOf([&] { readControlFile(name); }));
}

TEST_F(InputFilesTest, ControlFileErrors) {
  const std::string shortList = write("short.dat", "a b\nc\n");
  EXPECT_EQ(shortList + ":2: end of file before item 4 (site file name) of the five file names: expected a text",
            inputErrorOf([&] { readControlFile(shortList); }));
  const std::string badOption = write("option.dat", "a\nb\nc\nd\ne\n1.5\n");
  EXPECT_EQ(badOption + ":6: item 1 (radiationOption): expected an integer, found \"1.5\"",
            inputErrorOf([&] { readControlFile(badOption); }));
  // A quoted empty text still counts as an item, so the reader reports it as item 2 instead of
  // taking c as the output file name.
  const std::string emptyName = write("empty.dat", "a '' c d e\n0\n");
  EXPECT_EQ(emptyName + ":1: item 2 (output file name): expected a file name, found an empty text",
            inputErrorOf([&] { readControlFile(emptyName); }));
}

TEST_F(InputFilesTest, ParameterFileLayoutsGiveTheSameParameters) {
  ModelParams oneLine{};
  // All 32 values are on the first line, so neither the text behind them nor the 99 on the second
  // line may reach a parameter.
  readParamFile(oneLine, write("a.dat", std::string(typicalParams) + " trailing text is ignored\n99\n"));
  std::string perLine(typicalParams);
  // Replacing the blanks puts one value on each of 32 lines. The text added after the last value
  // has no line break at its end, so this also covers a final line that is not terminated.
  for (char& c : perLine) {
    if (c == ' ') c = '\n';
  }
  ModelParams onePerLine{};
  readParamFile(onePerLine, write("b.dat", perLine + "  end of the 32 parameters"));
  // The call operator of ModelParams counts from 1, hence the loop from 1 up to and including
  // count.
  for (int n = 1; n <= ModelParams::count; ++n) {
    EXPECT_SAME_FLOAT(oneLine(n), onePerLine(n)) << "element " << n;
  }
  // Comparing the two layouts would not notice both being read wrongly in the same way. These
  // three checks tie the first, the seventh and the last element to the numbers in typicalParams.
  EXPECT_SAME_FLOAT(3.0f, oneLine(1));
  EXPECT_SAME_FLOAT(450.0f, oneLine.snowDensity);
  EXPECT_SAME_FLOAT(0.5f, oneLine(32));
}

TEST_F(InputFilesTest, ParameterFileErrorsNameTheParameter) {
  const std::string shortFile = write("short.dat", "3.0 -1.0 0.99\n");
  EXPECT_EQ(
      shortFile + ":1: end of file before item 4 (soilSpecificHeat) of the model parameters: expected a real number",
      inputErrorOf([&] {
        ModelParams mp{};
        readParamFile(mp, shortFile);
      }));
  const std::string badValue = write("bad.dat", "3.0 -1.0 0.99 2.09\n2.0 0.010 dense\n");
  EXPECT_EQ(badValue + ":2: item 7 (snowDensity): expected a real number, found \"dense\"", inputErrorOf([&] {
              ModelParams mp{};
              readParamFile(mp, badValue);
            }));
}

TEST_F(InputFilesTest, SiteFileSecondReadStartsOnTheNextLine) {
  SiteVars sv{};
  SiteGeometry geometry{};
  readSiteFile(sv, write("site.dat", "1, 87000, 0, 0.1\n0.8 15 2.5 6.6 1   not read\n25,200,45.3\n"), SiteVars::count,
               geometry);
  EXPECT_SAME_FLOAT(87000.0f, sv.airPressure);
  EXPECT_SAME_FLOAT(2.5f, sv.leafAreaIndex);
  EXPECT_SAME_FLOAT(1.0f, sv.canopyType);
  EXPECT_SAME_FLOAT(25.0f, geometry.slope);
  EXPECT_SAME_FLOAT(200.0f, geometry.aspect);
  EXPECT_SAME_FLOAT(45.3f, geometry.latitude);

  // All twelve values on one line: the geometry read meets the end of the file.
  const std::string oneLine = write("one.dat", "1 87000 0 0.1 0.8 15 2.5 6.6 1 25 200 45.3\n");
  // The first read is satisfied by nine values and gives up the rest of the line, so 25, 200 and
  // 45.3 are lost to the second read. It fails at its own item 1, since counting starts again for
  // each list.
  EXPECT_EQ(oneLine + ":1: end of file before item 1 (slope) of the slope, aspect and latitude: expected a real number",
            inputErrorOf([&] { readSiteFile(sv, oneLine, SiteVars::count, geometry); }));
}

TEST_F(InputFilesTest, TransmissionFileMonths) {
  TransmissionCoefficients tf{};
  // The months start at a value the file does not contain, so the zeros found below show that the
  // reader resets them and does not merely leave them alone.
  tf.MonthlyRange.fill(-1.0f);
  // Only the coefficients: every month 0.
  readTransmissionFile(tf, write("a.dat", "0.8 2.4\n"));
  EXPECT_SAME_FLOAT(0.8f, tf.tfA);
  EXPECT_SAME_FLOAT(2.4f, tf.tfC);
  for (float range : tf.MonthlyRange) EXPECT_SAME_FLOAT(0.0f, range);

  // A repeated month keeps its later value; a last month without a value changes nothing.
  readTransmissionFile(tf, write("b.dat", "0.75,2\n1 99.0\n3,12.5\n1 11.37  comment\n\n12 8.5\n4\n"));
  // Month m is stored at index m - 1: month 1 goes to index 0 and month 12 to index 11. January is
  // given first as 99.0 and then as 11.37, and the later value stays.
  EXPECT_SAME_FLOAT(11.37f, tf.MonthlyRange[0]);
  EXPECT_SAME_FLOAT(0.0f, tf.MonthlyRange[1]);
  EXPECT_SAME_FLOAT(12.5f, tf.MonthlyRange[2]);
  // The file ends after the bare 4, before a range for it. That is no error here, and April keeps
  // the 0 of a month that is not listed.
  EXPECT_SAME_FLOAT(0.0f, tf.MonthlyRange[3]);
  EXPECT_SAME_FLOAT(8.5f, tf.MonthlyRange[11]);
}

TEST_F(InputFilesTest, TransmissionFileErrors) {
  TransmissionCoefficients tf{};
  const std::string month13 = write("m.dat", "0.8 2.4\n1 10\n13 10\n");
  EXPECT_EQ(month13 + ":3: item 1 (month): the month 13 is not a month of the year (1 to 12)",
            inputErrorOf([&] { readTransmissionFile(tf, month13); }));
  const std::string month0 = write("z.dat", "0.8 2.4\n0 10\n");
  EXPECT_EQ(month0 + ":2: item 1 (month): the month 0 is not a month of the year (1 to 12)",
            inputErrorOf([&] { readTransmissionFile(tf, month0); }));
  // A negative diurnal range no month has, named by the line of the month's last value.
  const std::string negative = write("n.dat", "0.8 2.4\n2 -3\n1 10\n2 -4\n");
  EXPECT_EQ(negative + ":4: item 2 (MonthlyRange) of month 2: -4 is not a possible value: expected at least 0 C",
            inputErrorOf([&] { readTransmissionFile(tf, negative); }));
  // The coefficients are both required. A file ending after the first one is an error, unlike a
  // file ending after a month number.
  const std::string noExponent = write("c.dat", "0.8\n");
  EXPECT_EQ(noExponent + ":1: end of file before item 2 (tfC) of the transmission coefficients: expected a real number",
            inputErrorOf([&] { readTransmissionFile(tf, noExponent); }));
  const std::string badRange = write("r.dat", "0.8 2.4\n2 wide\n");
  EXPECT_EQ(badRange + ":2: item 2 (MonthlyRange): expected a real number, found \"wide\"",
            inputErrorOf([&] { readTransmissionFile(tf, badRange); }));
}

TEST_F(InputFilesTest, MissingFilesAreNamedWithTheirRole) {
  ModelParams mp{};
  // The last part is the system's own text for a missing file, so the expected message depends on
  // the platform's wording. The name is relative, so the working directory of the run must not
  // hold a nowhere.dat.
  EXPECT_EQ("cannot open the parameter file \"nowhere.dat\": No such file or directory",
            inputErrorOf([&] { readParamFile(mp, "nowhere.dat"); }));
  EXPECT_EQ("cannot open the control file \"nowhere.dat\": No such file or directory",
            inputErrorOf([&] { readControlFile("nowhere.dat"); }));
}

// The start-up check on typical values changed one at a time.
struct UnsupportedCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they work on
  // the three arguments alone.
  void (*change)(ModelParams&, SiteVars&, SiteGeometry&);
  // The comparison covers the complete message, so the texts in the table begin with "param.dat: "
  // or "site.dat: ".
  const char* message;  // the part of the message after the file name, or "" for supported values
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter.
// Without it a failure report would show the bytes of the struct.
void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.name; }

class SupportedInputs : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(SupportedInputs, RefusesWhatTheModelCannotWorkWith) {
  ModelParams mp = testing::typicalModelParams();
  SiteVars sv = testing::typicalSiteVars();
  SiteGeometry geometry{0.0f, 0.0f, 45.3f};
  // The change is applied to values built afresh for this case, so no case sees what another one
  // altered.
  GetParam().change(mp, sv, geometry);
  const std::string expected = GetParam().message;
  if (expected.empty()) {
    // The two file names are given for use in the messages; the values come from the structs
    // filled above, and this test writes no files.
    EXPECT_NO_THROW(checkSupportedInputs(mp, "param.dat", sv, geometry, "site.dat"));
  } else {
    EXPECT_EQ(expected, inputErrorOf([&] { checkSupportedInputs(mp, "param.dat", sv, geometry, "site.dat"); }));
  }
}

// Several cases sit on a limit. A slope of -60 passes and 60.5 is refused, so the limit is
// inclusive and applies to the magnitude; 1 / cos(60 degrees) is 2, the factor named in the
// message. A rainThreshold equal to snowThreshold, and a snowRoughness equal to referenceHeight,
// are both refused. The slope that is not a number needs a test of its own, because comparing NaN
// with 60 is false either way.
INSTANTIATE_TEST_SUITE_P(
    Values, SupportedInputs,
    ::testing::Values(
        UnsupportedCase{"typical_forest", [](ModelParams&, SiteVars&, SiteGeometry&) {}, ""},
        UnsupportedCase{"open_site",
                        [](ModelParams&, SiteVars& sv, SiteGeometry&) {
                          // Cover, height and leaf area go to 0 together. A height of 0 is
                          // accepted here because there are no leaves; with the typical leaf area
                          // of 2.5 it is refused in a later case.
                          sv.canopyCover = 0.0f;
                          sv.canopyHeight = 0.0f;
                          sv.leafAreaIndex = 0.0f;
                        },
                        ""},
        UnsupportedCase{"steepest_slope", [](ModelParams&, SiteVars&, SiteGeometry& g) { g.slope = -60.0f; }, ""},
        UnsupportedCase{
            "steep_slope", [](ModelParams&, SiteVars&, SiteGeometry& g) { g.slope = 60.5f; },
            "site.dat: slope = 60.5 degrees is not supported: the slope must be at most 60 degrees "
            "in magnitude"
            " (snow does not lie on steeper slopes, and the sun's radiation per unit of ground area, scaled by 1 / "
            "cos(slope), would exceed twice the solar constant)"},
        UnsupportedCase{
            "slope_90", [](ModelParams&, SiteVars&, SiteGeometry& g) { g.slope = 90.0f; },
            "site.dat: slope = 90 degrees is not supported: the slope must be at most 60 degrees "
            "in magnitude"
            " (snow does not lie on steeper slopes, and the sun's radiation per unit of ground area, scaled by 1 / "
            "cos(slope), would exceed twice the solar constant)"},
        UnsupportedCase{
            "slope_minus_95", [](ModelParams&, SiteVars&, SiteGeometry& g) { g.slope = -95.0f; },
            "site.dat: slope = -95 degrees is not supported: the slope must be at most 60 degrees "
            "in magnitude"
            " (snow does not lie on steeper slopes, and the sun's radiation per unit of ground area, scaled by 1 / "
            "cos(slope), would exceed twice the solar constant)"},
        UnsupportedCase{
            "slope_not_a_number",
            [](ModelParams&, SiteVars&, SiteGeometry& g) { g.slope = std::numeric_limits<float>::quiet_NaN(); },
            "site.dat: slope (item 1) = nan is not possible: expected a finite number"},
        UnsupportedCase{"leaves_without_height",
                        [](ModelParams&, SiteVars& sv, SiteGeometry&) { sv.canopyHeight = 0.0f; },
                        "site.dat: canopyHeight (item 6) = 0 is not supported with leafAreaIndex (item 7) = 2.5: "
                        "a canopy with leaves needs a height above 0"},
        UnsupportedCase{"leaves_without_cover_nor_height",
                        [](ModelParams&, SiteVars& sv, SiteGeometry&) {
                          // The leaf area stays at 2.5, so the height of -1 breaks two rules. The
                          // expected message is the one on the height's own range, not the one on
                          // leaves without height.
                          sv.canopyCover = 0.0f;
                          sv.canopyHeight = -1.0f;
                        },
                        "site.dat: canopyHeight (item 6) = -1 is not possible: expected at least 0 m"},
        UnsupportedCase{"displacement_reaches_height",
                        [](ModelParams&, SiteVars& sv, SiteGeometry&) { sv.canopyType = 20.0f; },
                        "site.dat: the canopy's displacement height d = 23.615238 m reaches its height: this canopy "
                        "is not supported (canopyCover (item 5) = 0.8, canopyHeight (item 6) = 15, leafAreaIndex "
                        "(item 7) = 2.5, canopyType (item 9) = 20)"},
        UnsupportedCase{"roughness_not_positive",
                        [](ModelParams&, SiteVars& sv, SiteGeometry&) {
                          // The height stays at 15 while the other three values move together, so
                          // that the complaint is about z0c and not about d reaching the height,
                          // as in the case before. The message holds computed digits, so changing
                          // an input or the order of the float arithmetic can change the expected
                          // text.
                          sv.canopyCover = 1.0f;
                          sv.leafAreaIndex = 800.0f;
                          sv.canopyType = -19.0f;
                        },
                        "site.dat: the canopy's roughness length z0c = -0.049831867 m is not above 0: this canopy "
                        "is not supported (canopyCover (item 5) = 1, canopyHeight (item 6) = 15, leafAreaIndex "
                        "(item 7) = 800, canopyType (item 9) = -19)"},
        UnsupportedCase{"rain_threshold_not_above_snow_threshold",
                        [](ModelParams& mp, SiteVars&, SiteGeometry&) { mp.rainThreshold = -1.0f; },
                        "param.dat: rainThreshold (item 1) = -1 must exceed snowThreshold (item 2) = -1: between "
                        "the two the precipitation is split into rain and snow"},
        UnsupportedCase{"roughness_reaching_the_measurement_height",
                        [](ModelParams& mp, SiteVars&, SiteGeometry&) { mp.snowRoughness = 2.0f; },
                        "param.dat: snowRoughness (item 6) = 2 must be below referenceHeight (item 5) = 2: the wind "
                        "profile runs from the roughness length up to the measurement height"},
        UnsupportedCase{"zero_snow_density", [](ModelParams& mp, SiteVars&, SiteGeometry&) { mp.snowDensity = 0.0f; },
                        "param.dat: snowDensity (item 7) = 0 is not possible: expected above 0 and below 917 kg/m3"},
        UnsupportedCase{"zero_soil_heat_capacity",
                        [](ModelParams& mp, SiteVars&, SiteGeometry&) { mp.soilLayerDepth = 0.0f; },
                        "param.dat: soilLayerDepth (item 11) = 0 is not possible: expected above 0 m"},
        UnsupportedCase{"negative_soil_heat_capacity",
                        [](ModelParams& mp, SiteVars&, SiteGeometry&) { mp.soilDensity = -1700.0f; },
                        "param.dat: soilDensity (item 8) = -1700 is not possible: expected above 0 kg/m3"},
        // Each factor above 0, their product too small for a float.
        UnsupportedCase{"vanishing_soil_heat_capacity",
                        [](ModelParams& mp, SiteVars&, SiteGeometry&) {
                          // 2.09 times 1e-30 times 1e-30 is about 2e-60, far below the smallest
                          // positive float of about 1.4e-45, so the product rounds to 0. Checking
                          // the factors one by one would let this pass; the product has to be
                          // checked as well.
                          mp.soilDensity = 1.0e-30f;
                          mp.soilLayerDepth = 1.0e-30f;
                        },
                        "param.dat: the soil heat capacity soilSpecificHeat (item 4) = 2.09 times soilDensity "
                        "(item 8) = 1e-30 times soilLayerDepth (item 11) = 1e-30 must be above 0"}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace pointsnow
