// The free-format write's numbers: every real is written exactly as
// std::to_chars(first, last, value) writes it (the shortest text that reads
// back to the same float, fixed notation unless exponent notation is
// shorter), however it is computed. The whole 2^32 bit patterns take minutes;
// here a sweep across all of them and the values where the layout or the
// digit search changes.
#include "model/common/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pointsnow {
namespace {

std::string standardText(float value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string formattedText(float value) {
  char text[maxNumberChars];
  return std::string(text, formatReal(text, value));
}

// Every mismatch of a set of values, with its bit pattern.
::testing::AssertionResult writtenAsTheStandardLibraryWrites(const std::vector<float>& values) {
  int mismatches = 0;
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  for (const float value : values) {
    const std::string expected = standardText(value);
    const std::string actual = formattedText(value);
    if (expected != actual && ++mismatches <= 10) {
      result << "\n  bits 0x" << std::hex << std::bit_cast<std::uint32_t>(value) << std::dec << ": expected \""
             << expected << "\", written \"" << actual << "\"";
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return result << "\n  " << mismatches << " of " << values.size() << " values differ";
}

float fromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(FormatReal, AgreesWithTheStandardLibraryAcrossAllBitPatterns) {
  // A stride that is prime and odd visits every exponent and sign with
  // varied significands.
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 1021) {
    values.push_back(fromBits(static_cast<std::uint32_t>(bits)));
  }
  EXPECT_TRUE(writtenAsTheStandardLibraryWrites(values));
}

TEST(FormatReal, AgreesWhereTheShortestDigitsAreHardToFind) {
  std::vector<float> values;
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    // The smallest subnormals, where one digit can do, and the largest.
    for (std::uint32_t bits = 0; bits < 4096; ++bits) values.push_back(fromBits(sign | bits));
    for (std::uint32_t bits = 0x007FF000; bits < 0x00801000; ++bits) values.push_back(fromBits(sign | bits));
    // Powers of two, whose lower neighbour is half as far as the upper one,
    // with their neighbours; the largest floats.
    for (std::uint32_t exponent = 1; exponent < 255; ++exponent) {
      for (std::uint32_t offset : {0u, 1u, 2u, 0x7FFFFEu, 0x7FFFFFu}) {
        values.push_back(fromBits(sign | (exponent << 23) | offset));
      }
    }
    // Whole numbers beyond 2^24, written exactly in fixed notation; the
    // neighbours of powers of ten.
    for (std::uint32_t bits = 0x4B7FFF00; bits < 0x4B800100; ++bits) values.push_back(fromBits(sign | bits));
    for (float power = 1e-40f; power < 1e38f; power *= 10.0f) {
      std::uint32_t bits = std::bit_cast<std::uint32_t>(power);
      for (std::uint32_t near = bits - 3; near <= bits + 3; ++near) values.push_back(fromBits(sign | near));
    }
  }
  EXPECT_TRUE(writtenAsTheStandardLibraryWrites(values));
}

TEST(FormatReal, ChoosesFixedOrExponentNotationByLength) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {2000.0f, "2000"},
      {-9999.0f, "-9999"},
      {10000.0f, "10000"},
      {100000.0f, "1e+05"},
      {123456.0f, "123456"},
      {0.5f, "0.5"},
      {0.001f, "0.001"},
      {0.0001f, "1e-04"},
      {0.00012f, "0.00012"},
      {0.1f, "0.1"},
      {273.15f, "273.15"},
      {2.5e-06f, "2.5e-06"},
      {3.3434480e-07f, "3.343448e-07"},
      {1.4e-45f, "1e-45"},
      {16777216.0f, "16777216"},
      {67108968.0f, "67108968"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, formattedText(c.value)) << c.text;
  EXPECT_EQ(standardText(std::numeric_limits<float>::infinity()),
            formattedText(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(standardText(-std::numeric_limits<float>::infinity()),
            formattedText(-std::numeric_limits<float>::infinity()));
  EXPECT_EQ(standardText(std::numeric_limits<float>::quiet_NaN()),
            formattedText(std::numeric_limits<float>::quiet_NaN()));
}

TEST(FormatReal, WritesNoMoreThanTheLongestText) {
  for (const float value : {-1.1754944e-38f, -0.000123456789f, -1.23456789e-38f, -3.4028235e38f}) {
    EXPECT_LE(formattedText(value).size(), static_cast<std::size_t>(longestNumberText)) << formattedText(value);
  }
}

TEST(FormatInteger, WritesPlainDecimal) {
  for (int value : {0, 1, -1, 2005, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    char text[maxNumberChars];
    EXPECT_EQ(std::to_string(value), std::string(text, formatInteger(text, value)));
  }
  std::string line;
  appendInteger(line, 12);
  line += ' ';
  appendReal(line, -4.5f);
  EXPECT_EQ("12 -4.5", line);
}

}  // namespace
}  // namespace pointsnow
