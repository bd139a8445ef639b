#include "ensemble/text_values.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "model/common/quoted_text.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow::ensemble {

namespace {

constexpr std::size_t readBlockBytes = 1 << 16;

// The text without a leading '+', with a D exponent as E, or empty when a
// sign follows the '+' (the input files refuse "+-1").
bool normalised(std::string_view text, std::string& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  out.assign(text);
  for (char& c : out) {
    if (c == 'D' || c == 'd') c = 'e';
  }
  return !out.empty();
}

template <typename Real>
std::string convertRealAs(std::string_view text, Real& value) {
  constexpr std::string_view expected = "expected a real number";
  std::string digits;
  if (!normalised(text, digits)) return std::string(expected);
  Real converted{};
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, converted, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    return sizeof(Real) == sizeof(float) ? "expected a real number within the range of a 4-byte real"
                                         : "expected a real number within the range of an 8-byte real";
  }
  if (error != std::errc() || end != last) return std::string(expected);
  if (!std::isfinite(converted)) return "expected a finite real number";
  value = converted;
  return {};
}

}  // namespace

std::string convertReal(std::string_view text, float& value) { return convertRealAs(text, value); }
std::string convertReal(std::string_view text, double& value) { return convertRealAs(text, value); }

std::string convertInteger(std::string_view text, int& value) {
  constexpr std::string_view expected = "expected an integer";
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::string(expected);
  }
  int converted = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, converted);
  if (error == std::errc::result_out_of_range) return "expected an integer within the range of a 4-byte integer";
  if (error != std::errc() || end != last || text.empty()) return std::string(expected);
  value = converted;
  return {};
}

std::string foundText(std::string_view text) { return "found " + pointsnow::quotedText(text); }

// The longest members or observation file read (bytes): some million members.
constexpr std::size_t longestTextFile = std::size_t{256} << 20;

std::string readWholeFile(const std::string& fileName, std::string_view role) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    throw InputError("cannot open the " + std::string(role) + " \"" + fileName + "\": " + std::strerror(errno));
  }
  std::string content;
  char block[readBlockBytes];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    content.append(block, got);
    if (content.size() > longestTextFile) {
      // Memory stays bounded whatever the input (/dev/zero, a stream without end).
      std::fclose(file);
      throw InputError(fileName + ": the file is longer than " + std::to_string(longestTextFile) +
                       " bytes, far beyond any " + std::string(role));
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw InputError(fileName + ": cannot read the file: " + std::strerror(error));
  return content;
}

}  // namespace pointsnow::ensemble
