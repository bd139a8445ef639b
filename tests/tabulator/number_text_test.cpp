// Number text of the table: the formatter must write exactly what a C++ text
// stream writes for a float, and the reader must take exactly the
// locale-independent decimal form.
#include "tabulator/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using coltab::formatNumber;
using coltab::NumberStatus;
using coltab::parseNumber;

std::string formatted(float value) {
  char text[coltab::maxNumberText];
  return std::string(text, formatNumber(text, value));
}

std::string bitsText(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<std::uint32_t>(value));
  return text;
}

// Compares the formatter with `std::ostream << float` (default flags, classic
// locale) over `values`, listing the first few differences.
void expectSameAsStream(const std::vector<float>& values) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  std::size_t differences = 0;
  std::string listed;
  for (float value : values) {
    stream.str("");
    stream << value;
    const std::string ours = formatted(value);
    if (ours != stream.str() && ++differences <= 10)
      listed += bitsText(value) + ": stream \"" + stream.str() + "\", formatter \"" + ours + "\"\n";
  }
  EXPECT_EQ(differences, 0u) << "of " << values.size() << " values, first differences:\n" << listed;
}

float floatFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(FormatNumber, WritesTheStreamTextOfTypicalAndBoundaryValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {2000.0f, "2000"},
      {-9999.0f, "-9999"},
      {0.5f, "0.5"},
      {0.25e-05f, "2.5e-06"},
      {2001.0f, "2001"},
      {12.0f, "12"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {-296.50708f, "-296.507"},
      {0.7190955f, "0.719096"},
      {123456.0f, "123456"},
      {1234567.0f, "1.23457e+06"},
      {999999.0f, "999999"},
      {1e6f, "1e+06"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {99999.94f, "99999.9"},       // just below the carry into a sixth integer digit
      {99999.95f, "100000"},        // the float is 99999.953125: it carries
      {0.000099999997f, "0.0001"},  // rounding carries into fixed notation
      // Exact ties go to the even digit, as the stream rounds them.
      {999999.5f, "1e+06"},
      {999998.5f, "999998"},
      {123456.5f, "123456"},
      {1000005.0f, "1e+06"},
      {1000015.0f, "1.00002e+06"},
      {0.0009765625f, "0.000976562"},
      {std::numeric_limits<float>::max(), "3.40282e+38"},
      {std::numeric_limits<float>::min(), "1.17549e-38"},
      {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
      {-std::numeric_limits<float>::denorm_min(), "-1.4013e-45"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.text) << bitsText(c.value);
}

TEST(FormatNumber, AgreesWithTextStreamOverASweepOfAllBitPatterns) {
  // Every 4099th pattern of the 2^32: all exponents, both signs, subnormals,
  // infinities and NaNs.
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4099)
    values.push_back(floatFromBits(static_cast<std::uint32_t>(bits)));
  expectSameAsStream(values);
}

TEST(FormatNumber, AgreesWithTextStreamOnRandomValues) {
  std::mt19937 generator(20260101);
  std::vector<float> values;
  // Uniform over bit patterns.
  for (int i = 0; i < 1000000; ++i) values.push_back(floatFromBits(static_cast<std::uint32_t>(generator())));
  // The ranges a model output holds: fluxes, temperatures, small rates.
  std::uniform_real_distribution<float> flux(-5000.0f, 5000.0f);
  std::uniform_real_distribution<float> decades(-12.0f, 8.0f);
  for (int i = 0; i < 500000; ++i) {
    values.push_back(flux(generator));
    values.push_back(std::pow(10.0f, decades(generator)) * (i % 2 == 0 ? 1.0f : -1.0f));
  }
  expectSameAsStream(values);
}

TEST(FormatNumber, AgreesWithTextStreamAtRoundingAndNotationBoundaries) {
  std::vector<float> values;
  auto addNeighbourhood = [&values](float centre) {
    float below = centre, above = centre;
    values.push_back(centre);
    for (int i = 0; i < 24; ++i) {
      below = std::nextafter(below, -std::numeric_limits<float>::infinity());
      above = std::nextafter(above, std::numeric_limits<float>::infinity());
      values.push_back(below);
      values.push_back(above);
    }
  };
  // Around every power of ten, and around the values whose six-digit rounding
  // carries into the next power (9.999995 * 10^k), in every decade a float has.
  for (int k = -45; k <= 38; ++k) {
    for (const char* mantissa : {"1", "9.999995", "1.000005"}) {
      char text[32];
      std::snprintf(text, sizeof text, "%se%d", mantissa, k);
      const float centre = std::strtof(text, nullptr);
      if (centre != 0.0f) addNeighbourhood(centre);
    }
  }
  // Powers of two: their decimal expansions end in 5, so many are exact ties.
  for (int e = -149; e <= 127; ++e) addNeighbourhood(std::ldexp(1.0f, e));
  // Integers, with exact ties above one million, and halves around the
  // fixed/exponent switch.
  for (int i = 0; i <= 1100000; ++i) values.push_back(static_cast<float>(i));
  for (int i = 16776000; i <= 16777216; ++i) values.push_back(static_cast<float>(i));
  for (int i = 99900; i <= 100100; ++i) values.push_back(static_cast<float>(i) + 0.5f);
  for (int i = 999900; i <= 1000100; ++i) values.push_back(static_cast<float>(i) + 0.5f);
  std::vector<float> negated;
  for (float v : values) negated.push_back(-v);
  values.insert(values.end(), negated.begin(), negated.end());
  expectSameAsStream(values);
}

struct ParseCase {
  const char* token;
  NumberStatus status;
  float value;  // for NumberStatus::number, compared bit for bit
};

void expectParse(const ParseCase& c) {
  const auto parsed = parseNumber(c.token);
  EXPECT_EQ(parsed.status, c.status) << '"' << c.token << '"';
  if (c.status == NumberStatus::number && parsed.status == NumberStatus::number) {
    EXPECT_EQ(bitsText(parsed.value), bitsText(c.value)) << '"' << c.token << '"';
  }
}

TEST(ParseNumber, ReadsTheDecimalFormToTheNearestFloat) {
  const ParseCase cases[] = {
      {"0", NumberStatus::number, 0.0f},
      {"-0", NumberStatus::number, -0.0f},
      {"2001", NumberStatus::number, 2001.0f},
      {"00012", NumberStatus::number, 12.0f},
      {"+1.5", NumberStatus::number, 1.5f},
      {"-296.50708", NumberStatus::number, -296.50708f},
      {"1.", NumberStatus::number, 1.0f},
      {".5", NumberStatus::number, 0.5f},
      {"-.5", NumberStatus::number, -0.5f},
      {"1.e5", NumberStatus::number, 1e5f},
      {"1E5", NumberStatus::number, 1e5f},
      {"0.25E-05", NumberStatus::number, 2.5e-06f},
      {"2.5e+00", NumberStatus::number, 2.5f},
      {"1e0000000000000000000001", NumberStatus::number, 10.0f},
      {"0.1000000000000000000000000000000000000001", NumberStatus::number, 0.1f},
      // Correct rounding where a float cannot hold the integer.
      {"16777217", NumberStatus::number, 16777216.0f},
      {"16777219", NumberStatus::number, 16777220.0f},
      {"3.4028235e38", NumberStatus::number, std::numeric_limits<float>::max()},
      // Subnormals, and numbers below half the smallest one read as zeros.
      {"1e-40", NumberStatus::number, floatFromBits(0x000116c2)},
      {"8e-46", NumberStatus::number, std::numeric_limits<float>::denorm_min()},
      {"7e-46", NumberStatus::number, 0.0f},
      {"-1e-50", NumberStatus::number, -0.0f},
      {"1e-99999999999", NumberStatus::number, 0.0f},
      {"0e99999999999", NumberStatus::number, 0.0f},
      {"0.0000000000000000000000000000000000000000000000000001", NumberStatus::number, 0.0f},
      // Too large for a float.
      {"3.4028236e38", NumberStatus::outOfRange, 0.0f},
      {"1e39", NumberStatus::outOfRange, 0.0f},
      {"-1e39", NumberStatus::outOfRange, 0.0f},
      {"100000000000000000000000000000000000000000", NumberStatus::outOfRange, 0.0f},
      {"0.00001e99999999999", NumberStatus::outOfRange, 0.0f},
  };
  for (const auto& c : cases) expectParse(c);
}

TEST(ParseNumber, RefusesEveryOtherForm) {
  const char* const tokens[] = {"",        "+",        "-",
                                ".",       "+.",       "-.e1",
                                "e5",      "E5",       "1e",
                                "1e+",     "1E-",      "1.5abc",
                                "abc",     "Inf",      "INF",
                                "+inf",    "infinity", "+nan",
                                "nan(",    "NaN",      "0x1p3",
                                "0x10",    "1,5",      "1..2",
                                "1.2.3",   "--1",      "+-1",
                                "-+1",     "1e5.0",    "1d0",
                                "1.0D+00", "1e5e5",    "5-",
                                "1 2",     "*",        "infx",
                                "-Inf",    "nanq",     "nan(0x7fc00000)"};
  for (const char* token : tokens) expectParse({token, NumberStatus::notNumber, 0.0f});
}

// The texts the model writes for values that are not finite (the refreezing
// depth of a run whose snow holds no liquid water is infinite) are read, and
// written back as they were.
TEST(ParseNumber, ReadsTheModelsTextsOfValuesThatAreNotFinite) {
  for (const std::string_view token : {"inf", "-inf", "nan", "-nan"}) {
    const coltab::ParsedNumber parsed = coltab::parseNumber(token);
    ASSERT_EQ(NumberStatus::number, parsed.status) << token;
    EXPECT_EQ(token.front() == '-', std::signbit(parsed.value)) << token;
    EXPECT_EQ(token.find("inf") != std::string_view::npos, std::isinf(parsed.value)) << token;
    char text[coltab::maxNumberText];
    EXPECT_EQ(token, std::string_view(text, static_cast<std::size_t>(coltab::formatNumber(text, parsed.value) - text)));
  }
}

TEST(ParseNumber, ReadsBackNineDigitTextOfRandomFloatsExactly) {
  std::mt19937 generator(7);
  std::size_t differences = 0;
  for (int i = 0; i < 300000; ++i) {
    const float value = floatFromBits(static_cast<std::uint32_t>(generator()));
    if (!std::isfinite(value)) continue;
    char text[64];
    // Plain, upper-case exponent with a plus sign, and fixed forms.
    const char* const formats[] = {"%.9g", "%+.8E", "%.60f"};
    for (const char* format : formats) {
      std::snprintf(text, sizeof text, format, static_cast<double>(value));
      const auto parsed = parseNumber(text);
      const float expected = std::strtof(text, nullptr);
      if (parsed.status != NumberStatus::number || bitsText(parsed.value) != bitsText(expected)) {
        if (++differences <= 10) {
          ADD_FAILURE() << text << " read as " << bitsText(parsed.value);
        }
      }
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
