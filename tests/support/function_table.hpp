// Tables of inputs and expected outputs for the model's pure functions
// (tests/data/functions/*.tsv): tab-separated, a header of column names, the
// first column the case group. Reals are 4-byte floats written with 9
// significant digits; -12345 in an output column means "left as the caller
// held it".
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow::testing {

// Marker of an output the branch must leave untouched.
constexpr float keepMarker = -12345.0f;

class FunctionTable {
 public:
  // Loads tests/data/functions/<name>; fails the test (ADD_FAILURE) if missing.
  explicit FunctionTable(const std::string& name);

  std::size_t rowCount() const { return rows_.size(); }
  bool hasColumn(std::string_view column) const;
  std::size_t column(std::string_view column) const;  // index; fails the test if absent

  const std::string& text(std::size_t row, std::string_view column) const;
  float real(std::size_t row, std::string_view column) const;  // exact float of the text
  int integer(std::size_t row, std::string_view column) const;
  const std::string& group(std::size_t row) const { return rows_[row][0]; }

  // "file row N (group)": context for failure messages.
  std::string where(std::size_t row) const;

 private:
  std::string name_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// Exact float of a decimal text (correctly rounded), accepting D exponents.
float parseFloat(std::string_view text);

inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Bit-for-bit equality of two floats (NaNs equal when their bits are).
inline std::string hexBits(float value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bitsOf(value)));
  return text;
}

inline ::testing::AssertionResult sameBits(const char* expectedExpr, const char* actualExpr, float expected,
                                           float actual) {
  if (bitsOf(expected) == bitsOf(actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualExpr << " = " << ::testing::PrintToString(actual) << " (bits "
                                       << hexBits(actual) << "), expected " << expectedExpr << " = "
                                       << ::testing::PrintToString(expected) << " (bits " << hexBits(expected) << ")";
}

}  // namespace pointsnow::testing

// EXPECT_SAME_FLOAT(expected, actual): bit-for-bit float equality.
#define EXPECT_SAME_FLOAT(expected, actual) EXPECT_PRED_FORMAT2(::pointsnow::testing::sameBits, expected, actual)
