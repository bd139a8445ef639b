// Text of the user's files as coltab's messages show it: printable ASCII
// (0x20 to 0x7e) as it is, every other byte as \xNN, so that a binary input
// cannot garble the terminal; a quoted token is cut after 40 bytes, "..."
// marking the cut.
#pragma once

#include <string>
#include <string_view>

namespace coltab {

// The token in double quotes, escaped and cut: "\"a\\x01b\"".
std::string quotedToken(std::string_view token);

// A file name escaped, not cut (it comes from the command line).
std::string shownFileName(std::string_view name);

}  // namespace coltab
