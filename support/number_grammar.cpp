#include "support/number_grammar.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

constexpr std::string_view expectedReal = "expected a real number";
constexpr std::string_view expectedInteger = "expected an integer";

// Powers of ten that are exact 4-byte floats.
constexpr float exactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int largestExactPower = 10;
constexpr int fastSignificantDigits = 7;  // whole numbers of this many digits are exact 4-byte floats
constexpr int longestFastExponent = 3;    // digits of a written exponent the fast path takes

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The usual numbers of the input files, [-]digits[.digits][(e|E|d|D)[+|-]digits]
// with at most 7 significant digits and a decimal exponent within 10: their
// digits and power of ten are exact floats, so one multiplication or division
// rounds to the same float as the full conversion. False for any other text,
// which std::from_chars then converts (or refuses).
bool convertShortReal(const char* first, const char* last, float& value) {
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  std::uint32_t digits = 0;  // significant digits as a whole number
  int significant = 0;       // significant digits taken (leading zeros are not)
  int exponent = 0;          // power of ten of the last digit taken
  bool anyDigit = false;
  const auto take = [&](char c) {
    anyDigit = true;
    if (digits == 0 && c == '0') return true;
    digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
    return ++significant <= fastSignificantDigits;
  };
  for (; p != last && isDigit(*p); ++p) {
    if (!take(*p)) return false;
  }
  if (p != last && *p == '.') {
    for (++p; p != last && isDigit(*p); ++p) {
      if (!take(*p)) return false;
      --exponent;
    }
  }
  if (!anyDigit) return false;
  if (p != last) {
    if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D') return false;
    ++p;
    const bool negativeExponent = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    int written = 0;  // the exponent as written
    int count = 0;
    for (; p != last && isDigit(*p); ++p) {
      if (++count > longestFastExponent) return false;
      written = written * 10 + (*p - '0');
    }
    if (count == 0 || p != last) return false;
    exponent += negativeExponent ? -written : written;
  }
  if (exponent < -largestExactPower || exponent > largestExactPower) return false;
  const float whole = static_cast<float>(digits);  // exact
  const float magnitude = exponent < 0 ? whole / exactPowersOfTen[-exponent] : whole * exactPowersOfTen[exponent];
  value = negative ? -magnitude : magnitude;
  return true;
}

// Removes a leading '+'; false when a sign follows it (the input files refuse "+-1").
bool withoutPlus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  return text.empty() || (text.front() != '+' && text.front() != '-');
}

template <typename Real>
std::string convertFull(std::string_view text, Real& value) {
  // D and d mark the exponent like E: std::from_chars reads E only.
  std::string withE;
  if (text.find_first_of("Dd") != std::string_view::npos) {
    withE.assign(text);
    for (char& c : withE) {
      if (c == 'D' || c == 'd') c = 'e';
    }
    text = withE;
  }
  Real converted{};
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, converted, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    return sizeof(Real) == sizeof(float) ? "expected a real number within the range of a 4-byte real"
                                         : "expected a real number within the range of an 8-byte real";
  }
  if (error != std::errc() || end != last || text.empty()) return std::string(expectedReal);
  if (!std::isfinite(converted)) return "expected a finite real number";
  value = converted;
  return {};
}

}  // namespace

std::string convertReal(std::string_view text, float& value) {
  if (!withoutPlus(text)) return std::string(expectedReal);
  if (convertShortReal(text.data(), text.data() + text.size(), value)) return {};
  return convertFull(text, value);
}

std::string convertReal(std::string_view text, double& value) {
  if (!withoutPlus(text)) return std::string(expectedReal);
  return convertFull(text, value);
}

std::string convertInteger(std::string_view text, int& value) {
  if (!withoutPlus(text)) return std::string(expectedInteger);
  int converted = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, converted);
  if (error == std::errc::result_out_of_range) return "expected an integer within the range of a 4-byte integer";
  if (error != std::errc() || end != last || text.empty()) return std::string(expectedInteger);
  value = converted;
  return {};
}

std::string foundText(std::string_view text) { return "found " + quotedText(text); }

}  // namespace pointsnow
