// The whole text of a members or observation file. Their numbers are read by
// the grammar of every input (support/number_grammar.hpp).
#pragma once

#include <string>
#include <string_view>

namespace pointsnow::ensemble {

// The whole content of a file; an InputError "cannot open the <role> ..." or
// "<file>: cannot read the file: ..." when it cannot be read.
std::string readWholeFile(const std::string& fileName, std::string_view role);

}  // namespace pointsnow::ensemble
