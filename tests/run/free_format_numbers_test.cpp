// The reader converts the usual short numbers of the input files on a quick
// path of its own; whichever path a number takes, it must give the float
// std::from_chars gives for the same text, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/run/free_format.hpp"
#include "tests/support/function_table.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::ScratchDir;
using testing::writeFile;

// The float of a number's text as the standard library converts it, with a
// D exponent read as E and a leading '+' dropped.
float standardValue(std::string text) {
  for (char& c : text) {
    if (c == 'D' || c == 'd') c = 'e';
  }
  const char* first = text.data();
  if (*first == '+') ++first;
  float value = 0.0f;
  std::from_chars(first, text.data() + text.size(), value);
  return value;
}

// Texts of numbers as people and programs write them: few and many digits,
// leading and trailing zeros, signs, points at either end, exponents of
// every form, values at the limits of the quick path and past them.
std::vector<std::string> numberTexts() {
  std::vector<std::string> texts = {
      "0",
      "-0",
      "0.0000000",
      "-0.0",
      "1",
      "+1",
      "1.",
      ".5",
      "-.5",
      "007",
      "0.001",
      "1e5",
      "1E-5",
      "1.5D-3",
      "2.5d+02",
      "1234567",
      "12345678",
      "1234567e3",
      "0.1234567",
      "0.12345678",
      "1e10",
      "1e11",
      "1e-10",
      "1e-11",
      "9999999e10",
      "9999999e-10",
      "1.0000000",
      "100000000",
      "3.4028235e38",
      "1.17549435e-38",
      "1e-45",
      "16777217",
      "8388609",
      "-4.344",
      "879.51",
      "-152.04",
      "0.0000001",
      "000000.000001234567",

      "2e+0",
  };
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> digitCount(1, 9);
  std::uniform_int_distribution<int> pointAt(0, 10);
  std::uniform_int_distribution<int> exponentOf(-14, 14);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> choice(0, 5);
  for (int n = 0; n < 20000; ++n) {
    std::string text = choice(random) == 0 ? "-" : "";
    const int count = digitCount(random);
    const int point = pointAt(random);
    for (int i = 0; i < count; ++i) {
      if (i == point) text += '.';
      text += static_cast<char>('0' + digit(random));
    }
    const int form = choice(random);
    const int exponent = exponentOf(random);
    if (form == 0) text += 'e';
    if (form == 1) text += "E+";
    if (form == 2) text += 'D';
    if (form <= 2) text += std::to_string(form == 1 ? std::abs(exponent) : exponent);
    texts.push_back(text);
  }
  // Floats written shortest and with 9 digits, as the model writes them.
  std::uniform_int_distribution<std::uint32_t> bits(0, 0x7F7FFFFF);
  for (int n = 0; n < 5000; ++n) {
    const float value = std::bit_cast<float>(bits(random));
    char text[64];
    texts.emplace_back(text, std::to_chars(text, text + sizeof text, value).ptr);
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    texts.emplace_back(text);
  }
  return texts;
}

TEST(FreeFormatNumbers, ConvertAsTheStandardLibraryDoes) {
  const std::vector<std::string> texts = numberTexts();
  std::string content;
  for (const std::string& text : texts) {
    content += text;
    content += '\n';
  }
  ScratchDir dir;
  writeFile(dir / "numbers.txt", content);
  FreeFormatReader reader((dir / "numbers.txt").string(), "test file");
  reader.startRead("the numbers");
  int mismatches = 0;
  for (const std::string& text : texts) {
    const float read = reader.real("value");
    const float expected = standardValue(text);
    if (testing::bitsOf(read) != testing::bitsOf(expected) && ++mismatches <= 10) {
      ADD_FAILURE() << "\"" << text << "\": read " << testing::hexBits(read) << ", std::from_chars "
                    << testing::hexBits(expected);
    }
  }
  EXPECT_EQ(0, mismatches);
}

}  // namespace
}  // namespace pointsnow
