/*
 * Writes one hour of weather as a text line and supplies the column names used in messages. Each
 * value is first turned into text with the notation that suits it, then padded to its column, so
 * digits and widths can be changed separately. Values are printed in the units they are held in,
 * with no conversion and no range check.
 */
#include "tools/common/met12_format.hpp"

#include <array>
#include <charconv>

#include "tools/common/number_text.hpp"

namespace pointsnow::tools {

namespace {

// Right-aligns `text` in a field of `width` characters after one blank.
void appendField(std::string& out, const std::string& text, std::size_t width) {
  out += ' ';
  // A text wider than the field is not cut. The line then runs out of alignment, but the blank
  // added before it still keeps it apart from its neighbour.
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Fixed decimals without trimming, as such files are usually laid out.
std::string fixedText(double value, int decimals) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  // A small negative value can round to zero and keep its sign: -0.04 with one decimal prints as
  // "-0.0". A text made only of '-', '0' and '.' is such a zero, so the sign goes.
  if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
  return text;
}

std::string exponentText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 3);
  return std::string(buffer, result.ptr);
}

}  // namespace

const char* met12ColumnName(int index) {
  static constexpr std::array<const char*, met12ColumnCount> names = {"year",
                                                                      "month",
                                                                      "day",
                                                                      "hour",
                                                                      "shortwave",
                                                                      "longwave",
                                                                      "snowfall",
                                                                      "rainfall",
                                                                      "air temperature",
                                                                      "relative humidity",
                                                                      "wind speed",
                                                                      "pressure"};
  // The index counts from 0. One outside the table gives "?", so a message can still be put
  // together.
  if (index < 0 || index >= met12ColumnCount) return "?";
  return names[static_cast<std::size_t>(index)];
}

void appendMet12Record(std::string& out, const Met12Record& r) {
  // The year opens the line and bypasses appendField, which would put a blank in front of it.
  out += std::to_string(r.time.date.year);
  appendField(out, std::to_string(r.time.date.month), 3);
  appendField(out, std::to_string(r.time.date.day), 3);
  appendField(out, std::to_string(r.time.hour), 3);
  appendField(out, fixedText(r.SW, 1), 7);
  appendField(out, fixedText(r.LW, 1), 7);
  appendField(out, exponentText(r.snowfall), 10);
  appendField(out, exponentText(r.rainfall), 10);
  appendField(out, fixedText(r.Ta, 2), 7);
  appendField(out, fixedText(r.RH, 1), 6);
  appendField(out, fixedText(r.wind, 1), 5);
  appendField(out, fixedText(r.pressure, 0), 7);
  out += '\n';
}

}  // namespace pointsnow::tools
