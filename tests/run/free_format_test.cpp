// The free-format reader on files written in the layouts the convention
// allows, and its messages for values it cannot convert and for files that
// end too early.
#include "model/run/free_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/run/input_error.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;
using testing::ScratchDir;
using testing::writeFile;

class FreeFormatTest : public ::testing::Test {
 protected:
  // Writes `content` as data.txt and opens a reader on it.
  FreeFormatReader& open(const std::string& content) {
    writeFile(dir_ / "data.txt", content);
    path_ = (dir_ / "data.txt").string();
    reader_.emplace(path_, "test file");
    return *reader_;
  }

  // Reads `count` reals in one read.
  std::vector<float> readReals(const std::string& content, int count) {
    FreeFormatReader& reader = open(content);
    reader.startRead("the values");
    std::vector<float> values;
    for (int n = 0; n < count; ++n) values.push_back(reader.real("value"));
    return values;
  }

  ScratchDir dir_;
  std::string path_;
  std::optional<FreeFormatReader> reader_;
};

struct LayoutCase {
  const char* name;
  const char* content;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReaderLayouts : public FreeFormatTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every layout holds the four values 1.5, -2, 3000, 0.25 in one read, then a
// second read of 7 on a later line.
TEST_P(ReaderLayouts, ReadsTheSameValues) {
  FreeFormatReader& reader = open(GetParam().content);
  reader.startRead("the first read");
  const std::vector<float> expected{1.5f, -2.0f, 3000.0f, 0.25f};
  for (float value : expected) EXPECT_SAME_FLOAT(value, reader.real("value"));
  reader.startRead("the second read");
  EXPECT_EQ(7, reader.integer("count"));
  int more = 0;
  reader.startRead("a third read");
  EXPECT_FALSE(reader.tryInteger("more", more));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderLayouts,
    ::testing::Values(LayoutCase{"one_value_per_line", "1.5\n-2\n3000\n0.25\n7\n"},
                      LayoutCase{"all_on_one_line", "1.5 -2 3000 0.25\n7\n"},
                      LayoutCase{"commas", "1.5,-2, 3000 ,0.25\n7,\n"},
                      LayoutCase{"tabs", "1.5\t-2\t\t3000\t0.25\n\t7\n"},
                      LayoutCase{"trailing_text", "1.5 -2 3000 0.25 these words are not read\n7 nor these\n"},
                      LayoutCase{"rest_of_line_skipped", "1.5 -2\n3000 0.25 99 98\n7 6\n"},
                      LayoutCase{"blank_lines", "\n1.5 -2\n\n   \n3000\n0.25\n\n7\n"},
                      LayoutCase{"crlf", "1.5 -2\r\n3000 0.25\r\n7\r\n"},
                      LayoutCase{"no_final_line_end", "1.5 -2 3000 0.25\n7"},
                      LayoutCase{"d_exponents", "15D-1 -2d0 3.0D+03 2.5E-1\n7\n"},
                      LayoutCase{"leading_plus", "+1.5 -2 +3e3 +.25\n+7\n"},
                      LayoutCase{"comma_at_line_end", "1.5, -2,\n3000, 0.25\n7\n"}),
    [](const ::testing::TestParamInfo<LayoutCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(FreeFormatTest, ReadsTextBareAndQuoted) {
  FreeFormatReader& reader = open(
      "plain 'it''s quoted' \"say \"\"hi\"\"\",dir/file.dat 'with  blanks  '\n"
      "'a, b' \"'\" next\n");
  reader.startRead("names");
  EXPECT_EQ("plain", reader.text("a"));
  EXPECT_EQ("it's quoted", reader.text("b"));
  EXPECT_EQ("say \"hi\"", reader.text("c"));
  EXPECT_EQ("dir/file.dat", reader.text("d"));  // a slash is an ordinary character
  EXPECT_EQ("with  blanks  ", reader.text("e"));
  EXPECT_EQ("a, b", reader.text("f"));
  EXPECT_EQ("'", reader.text("g"));
  EXPECT_EQ("next", reader.text("h"));
}

TEST_F(FreeFormatTest, ReadsTheEdgesOfTheFloatRange) {
  const std::vector<float> values = readReals("3.4028235e38 -1.17549435e-38 1e-45 -0 0.1\n", 5);
  EXPECT_SAME_FLOAT(3.4028235e38f, values[0]);
  EXPECT_SAME_FLOAT(-1.17549435e-38f, values[1]);
  EXPECT_SAME_FLOAT(1e-45f, values[2]);
  EXPECT_SAME_FLOAT(-0.0f, values[3]);
  EXPECT_SAME_FLOAT(0.1f, values[4]);
}

TEST_F(FreeFormatTest, ANumberIsConvertedWithItsDExponentAndTheLineIsLeftIntact) {
  FreeFormatReader& reader = open("1.5D2 abc\n");
  reader.startRead("values");
  EXPECT_SAME_FLOAT(150.0f, reader.real("x"));
  // The D was turned into an E only to convert the number.
  EXPECT_EQ("abc", reader.text("y"));
  FreeFormatReader& again = open("2D0 nope\n");
  again.startRead("values");
  EXPECT_SAME_FLOAT(2.0f, again.real("x"));
  EXPECT_EQ(std::string(path_ + ":1: item 2 (y): expected a real number, found \"nope\""),
            inputErrorOf([&] { again.real("y"); }));
}

TEST_F(FreeFormatTest, CountsLinesForMessages) {
  FreeFormatReader& reader = open("1 2\r\n\r\n3\r\nn/a\n");
  reader.startRead("the values");
  reader.real("a");
  reader.real("b");
  reader.real("c");
  EXPECT_EQ(3, reader.itemLine());
  EXPECT_EQ(path_ + ":4: item 4 (QsiObs): expected a real number, found \"n/a\"",
            inputErrorOf([&] { reader.real("QsiObs"); }));
}

struct RefusedCase {
  const char* name;
  const char* content;
  bool integer;
  const char* message;  // after "<file>:1: item 2 (x): "
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedValues : public FreeFormatTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedValues, NamesFileLineItemAndWhatWasExpected) {
  FreeFormatReader& reader = open(GetParam().content);
  reader.startRead("the values");
  reader.real("first");
  const std::string message = inputErrorOf([&] {
    if (GetParam().integer) {
      reader.integer("x");
    } else {
      reader.real("x");
    }
  });
  EXPECT_EQ(path_ + ":1: item 2 (x): " + GetParam().message, message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedValues,
    ::testing::Values(RefusedCase{"text_for_real", "1 n/a\n", false, "expected a real number, found \"n/a\""},
                      RefusedCase{"empty_between_commas", "1,,2\n", false,
                                  "expected a real number, found an empty value before a comma"},
                      RefusedCase{"empty_between_commas_and_blanks", "1 , , 2\n", false,
                                  "expected a real number, found an empty value before a comma"},
                      RefusedCase{"nan", "1 nan\n", false, "expected a finite real number, found \"nan\""},
                      RefusedCase{"inf", "1 -inf\n", false, "expected a finite real number, found \"-inf\""},
                      RefusedCase{"infinity", "1 Infinity\n", false,
                                  "expected a finite real number, found \"Infinity\""},
                      RefusedCase{"overflow", "1 1e39\n", false,
                                  "expected a real number within the range of a 4-byte real, found \"1e39\""},
                      RefusedCase{"underflow", "1 1d-50\n", false,
                                  "expected a real number within the range of a 4-byte real, found \"1d-50\""},
                      RefusedCase{"double_sign", "1 +-3\n", false, "expected a real number, found \"+-3\""},
                      RefusedCase{"exponent_without_digits", "1 2e\n", false, "expected a real number, found \"2e\""},
                      RefusedCase{"hexadecimal", "1 0x10\n", false, "expected a real number, found \"0x10\""},
                      RefusedCase{"fraction_slash", "1 1/2\n", false, "expected a real number, found \"1/2\""},
                      RefusedCase{"quoted_number", "1 '2'\n", false, "expected a real number, found \"'2'\""},
                      RefusedCase{"unterminated_quote", "1 'abc\n", false,
                                  "expected a real number, found a quoted text without its closing quote"},
                      RefusedCase{"integer_with_fraction", "1 4.5\n", true, "expected an integer, found \"4.5\""},
                      RefusedCase{"integer_with_point", "1 4.\n", true, "expected an integer, found \"4.\""},
                      RefusedCase{"integer_with_exponent", "1 4e0\n", true, "expected an integer, found \"4e0\""},
                      RefusedCase{"integer_overflow", "1 3000000000\n", true,
                                  "expected an integer within the range of a 4-byte integer, found \"3000000000\""}),
    [](const ::testing::TestParamInfo<RefusedCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(FreeFormatTest, LongUnconvertibleItemsAreShortenedInTheMessage) {
  FreeFormatReader& reader = open(std::string(100, 'x') + "\n");
  reader.startRead("the values");
  EXPECT_EQ(path_ + ":1: item 1 (x): expected a real number, found \"" + std::string(40, 'x') + "...\"",
            inputErrorOf([&] { reader.real("x"); }));
}

TEST_F(FreeFormatTest, ACommaBeforeTheFirstValueIsAnEmptyValue) {
  FreeFormatReader& reader = open(",1\n");
  reader.startRead("the values");
  EXPECT_EQ(path_ + ":1: item 1 (x): expected a real number, found an empty value before a comma",
            inputErrorOf([&] { reader.real("x"); }));
}

TEST_F(FreeFormatTest, QuotedTextMustEndAtASeparator) {
  FreeFormatReader& reader = open("'abc'def\n");
  reader.startRead("the names");
  EXPECT_NE(std::string::npos, inputErrorOf([&] { reader.text("name"); }).find("item 1 (name)"));
}

TEST_F(FreeFormatTest, EndOfFileIsToldApartFromConversionErrors) {
  FreeFormatReader& reader = open("1 2\n\n");
  reader.startRead("the record");
  float value = 0.0f;
  EXPECT_TRUE(reader.tryReal("a", value));
  EXPECT_TRUE(reader.tryReal("b", value));
  EXPECT_FALSE(reader.tryReal("c", value));
  EXPECT_SAME_FLOAT(2.0f, value);  // left as it was

  FreeFormatReader& strict = open("1 2\n");
  strict.startRead("the record");
  strict.real("a");
  strict.real("b");
  EXPECT_EQ(path_ + ":1: end of file before item 3 (c) of the record: expected a real number",
            inputErrorOf([&] { strict.real("c"); }));
}

TEST_F(FreeFormatTest, ANewReadAtTheEndOfTheLastLineMeetsTheEndOfTheFile) {
  FreeFormatReader& reader = open("1 2 3");
  reader.startRead("first");
  reader.real("a");
  reader.startRead("the second read");
  EXPECT_EQ(path_ + ":1: end of file before item 1 (b) of the second read: expected an integer",
            inputErrorOf([&] { reader.integer("b"); }));
}

TEST_F(FreeFormatTest, AnEmptyFileHasNoLineInTheMessage) {
  FreeFormatReader& reader = open("");
  reader.startRead("the parameters");
  EXPECT_EQ(path_ + ": end of file before item 1 (rainThreshold) of the parameters: expected a real number",
            inputErrorOf([&] { reader.real("rainThreshold"); }));
}

TEST_F(FreeFormatTest, AMissingFileIsAnInputError) {
  const std::string missing = (dir_ / "missing.dat").string();
  EXPECT_EQ("cannot open the site file \"" + missing + "\": No such file or directory",
            inputErrorOf([&] { FreeFormatReader reader(missing, "site file"); }));
}

TEST_F(FreeFormatTest, ADirectoryCannotBeRead) {
  FreeFormatReader& reader = [&]() -> FreeFormatReader& {
    reader_.emplace(dir_.path().string(), "test file");
    return *reader_;
  }();
  reader.startRead("values");
  EXPECT_NE(std::string::npos, inputErrorOf([&] { reader.real("x"); }).find("cannot read"));
}

TEST_F(FreeFormatTest, ReadsLongFilesInConstantMemory) {
  // Lines longer than the read buffer and many of them.
  std::string content;
  const std::string longLine = std::string(70000, ' ') + "5\n";
  content += longLine;
  for (int n = 0; n < 20000; ++n) content += std::to_string(n) + " 0.5 0.25\n";
  FreeFormatReader& reader = open(content);
  reader.startRead("long line");
  EXPECT_SAME_FLOAT(5.0f, reader.real("x"));
  for (int n = 0; n < 20000; ++n) {
    reader.startRead("record");
    ASSERT_EQ(n, reader.integer("n"));
    ASSERT_EQ(0.5f, reader.real("a"));
  }
  EXPECT_EQ(20001, reader.itemLine());
}

}  // namespace
}  // namespace pointsnow
