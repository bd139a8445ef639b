// Text of the user's input as the tools' messages show it: the escaping and
// cutting every program of the project uses (support/quoted_text.hpp), in the
// apostrophes of the tools' messages.
#pragma once

#include <string>
#include <string_view>

#include "support/quoted_text.hpp"

namespace pointsnow::tools {

// Escaped and cut, in the single quotes of the tools' messages: "'n/a'".
inline std::string quotedText(std::string_view text) { return pointsnow::quotedText(text, '\''); }

}  // namespace pointsnow::tools
