// Input text as a message shows it. A message that quotes what it found in
// an input file (a token that is not a number, a file name the control file
// gives) must not write the bytes of a binary file to the user's terminal,
// nor a token of any length: printable ASCII (0x20 to 0x7e) is shown as it
// is, every other byte as \xNN (two lower-case hexadecimal digits), and a
// quoted text is cut after its first 40 bytes, "..." marking the cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pointsnow {

// Longest part of an input text a message quotes (bytes of the input).
constexpr std::size_t maxQuotedChars = 40;

// The text escaped and cut: "ab\x01c" for the bytes a, b, 0x01, c; the first
// 40 bytes and "..." for a longer text. Without the quotation marks.
std::string escapedText(std::string_view text);

// The text escaped and cut, in quotation marks: "\"n/a\"" (the tools'
// messages quote in apostrophes: mark '\'').
std::string quotedText(std::string_view text, char mark = '"');

// A file name as messages name it: whole when it is printable ASCII of at
// most 255 bytes (any real path a user types), otherwise escaped and cut as
// escapedText does (a name read from a binary file).
std::string shownFileName(std::string_view name);

// Every byte that is not printable ASCII as \xNN, nothing cut: the last
// guard of a message on its way to the terminal.
std::string printableMessage(std::string_view message);

}  // namespace pointsnow
