/*
 * Cuts a line into fields in one pass from left to right. The fields are views into the caller's
 * characters, which must outlive them.
 */
#include "tools/common/text_fields.hpp"

namespace pointsnow::tools {

std::vector<std::string_view> splitFields(std::string_view line, std::string_view blanks) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  auto isBlank = [blanks](char c) { return blanks.find(c) != std::string_view::npos; };
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // After trailing blanks start is already the end of the line, and no field is added.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace pointsnow::tools
