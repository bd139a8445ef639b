/*
 * Makes text showable in messages: printable ASCII passes unchanged and other bytes become \x with
 * two hex digits, so a tab shows as \x09.
 */
#include "tools/common/quoted_text.hpp"

namespace pointsnow::tools {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  // Bytes from 0x80 up would be negative in a signed char and would index hexDigits out of range.
  for (const unsigned char c : text) {
    if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hexDigits[c >> 4];
      out += hexDigits[c & 0xf];
    }
  }
}

}  // namespace

std::string escapedText(std::string_view text) {
  std::string out;
  // The cut counts input bytes before escaping, so the result can be up to four times as long.
  appendEscaped(out, text.substr(0, maxQuotedChars));
  if (text.size() > maxQuotedChars) out += "...";
  return out;
}

std::string quotedText(std::string_view text) {
  std::string out = "'";
  out += escapedText(text);
  out += '\'';
  return out;
}

std::string printableText(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

}  // namespace pointsnow::tools
