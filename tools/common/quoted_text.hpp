// Text of the user's input as the tools' messages show it: printable ASCII
// (0x20 to 0x7e) as it is, every other byte as \xNN, so that a binary file
// cannot garble the terminal, and a quoted text cut after its first 40
// bytes, "..." marking the cut, so that a very long token cannot flood it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pointsnow::tools {

inline constexpr std::size_t maxQuotedChars = 40;  // bytes of an input text a message quotes

// Escaped and cut, without quotes: "a\x01b", or 40 bytes and "...".
std::string escapedText(std::string_view text);

// Escaped and cut, in the single quotes of the tools' messages: "'n/a'".
std::string quotedText(std::string_view text);

// Escaped, not cut: a whole message, a file name from the command line.
std::string printableText(std::string_view text);

}  // namespace pointsnow::tools
