/*
 * Turns the text of a model table into columns of numbers that can be fetched by name. The text is
 * first cut into numbered lines; the header then gives the names, and the rows after it are
 * appended value by value to the column vectors, so names_[i] and columns_[i] belong together.
 * Malformed input ends in a ToolError, while a shortened last row costs just a warning.
 */
#include "tools/snowplot/coltab_table.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/quoted_text.hpp"
#include "tools/common/text_fields.hpp"

namespace pointsnow::tools {

namespace {

// What separates the names and numbers of a table line: blanks, tabs and the
// carriage return of a line that ends in CR LF.
constexpr std::string_view fieldSeparators = " \t\r";

// A number as a text stream writes it, including the non-finite values a
// failed model step can leave in the output.
std::optional<double> parseTableNumber(std::string_view text) {
  // Text that parseDecimal turns down is compared with the spellings below, without its sign and
  // with case counting: "-inf" becomes not-a-number, "INF" matches none of them.
  if (auto value = parseDecimal(text)) return value;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (body == "nan" || body == "NaN" || body == "inf" || body == "Inf" || body == "infinity")
    return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Without a '(' find gives npos, and substr then returns the whole name, so columns without a unit
// work too.
std::string baseName(const std::string& name) { return name.substr(0, name.find('(')); }

}  // namespace

const std::vector<double>& ColtabTable::column(std::string_view name) const {
  // The first match wins if two names agree before their units; the reference returned is valid as
  // long as the table is.
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (baseName(names_[i]) == name) return columns_[i];
  throw ToolError("the table has no column " + escapedText(name));
}

ColtabTable ColtabTable::parse(std::string_view text, std::vector<std::string>& warnings) {
  ColtabTable table;
  struct Line {
    std::size_t number;
    std::string_view text;
  };
  std::vector<Line> lines;
  std::size_t position = 0;
  std::size_t number = 0;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    // Blank lines are kept and counted so that messages give the line's number in the file. A line
    // feed at the end of the text adds no further line.
    lines.push_back({++number, text.substr(position, end - position)});
    position = end + 1;
  }
  if (lines.empty()) throw ToolError("the table is empty: no header line");
  const auto header = splitFields(lines[0].text, fieldSeparators);
  if (header.size() != coltabColumnCount)
    throw ToolError("line 1 is not a coltab header: it has " + std::to_string(header.size()) + " names, expected " +
                    std::to_string(coltabColumnCount));
  for (const auto& name : header) table.names_.emplace_back(name);
  table.columns_.resize(coltabColumnCount);

  // The last line that holds anything: only it may be cut short.
  std::size_t lastFilled = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!splitFields(lines[i].text, fieldSeparators).empty()) lastFilled = i;

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = splitFields(lines[i].text, fieldSeparators);
    if (fields.empty()) continue;
    const std::string where = "line " + std::to_string(lines[i].number);
    if (fields.size() != coltabColumnCount) {
      // A row with 40 of 67 values is dropped if nothing but blank lines follows it; a short row
      // further up, or a row of 68 values, is an error.
      if (i == lastFilled && fields.size() < coltabColumnCount) {
        warnings.push_back(where + " holds " + std::to_string(fields.size()) + " of " +
                           std::to_string(coltabColumnCount) + " values (a cut-short run?); it is not drawn");
        break;
      }
      throw ToolError(where + " holds " + std::to_string(fields.size()) + " values, expected " +
                      std::to_string(coltabColumnCount));
    }
    for (std::size_t c = 0; c < coltabColumnCount; ++c) {
      const auto value = parseTableNumber(fields[c]);
      if (!value)
        throw ToolError(where + ", column " + std::to_string(c + 1) + " (" + escapedText(table.names_[c]) +
                        "): " + quotedText(fields[c]) + " is not a number");
      table.columns_[c].push_back(*value);
    }
    ++table.rowCount_;
  }
  return table;
}

}  // namespace pointsnow::tools
