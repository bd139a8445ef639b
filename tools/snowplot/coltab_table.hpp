// A table written by coltab: one header line of 67 column names (with their
// units, "SWE(m)"), then one line of 67 numbers per model time step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow::tools {

inline constexpr std::size_t coltabColumnCount = 67;

class ColtabTable {
 public:
  std::size_t rowCount() const { return rowCount_; }
  const std::vector<std::string>& names() const { return names_; }
  // The column whose name is `name` before its unit ("SWE" finds "SWE(m)");
  // throws ToolError when the table has no such column.
  const std::vector<double>& column(std::string_view name) const;

  // Parses the whole table text. Throws ToolError naming the line for a
  // header that is not coltab's or a row that is not 67 numbers; a last row
  // cut short (an interrupted model run) is dropped with a note in `warnings`.
  // "nan" and "inf" are read as not-a-number (such points are not drawn).
  static ColtabTable parse(std::string_view text, std::vector<std::string>& warnings);

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<double>> columns_;
  std::size_t rowCount_ = 0;
};

}  // namespace pointsnow::tools
