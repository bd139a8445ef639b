// The layout of a state file, for the program's messages about a state that
// does not fit its run (see pointsnow/state.hpp for the format).
#pragma once

#include <string_view>

namespace pointsnow {

// Line of the state file on which the value `name` stands ("dt" is on line 2).
int stateLine(std::string_view name);

}  // namespace pointsnow
