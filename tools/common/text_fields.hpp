// Blank-separated fields of one line of a text table (the 12-column forcing
// text, coltab's table).
#pragma once

#include <string_view>
#include <vector>

namespace pointsnow::tools {

// The fields of `line`, split at runs of the characters in `blanks`; blanks
// at either end give no empty field.
std::vector<std::string_view> splitFields(std::string_view line, std::string_view blanks);

}  // namespace pointsnow::tools
