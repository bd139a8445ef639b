/*
 * Escapes non-printable bytes of tokens and file names for messages, through one shared helper;
 * tokens are also cut and put in quotation marks.
 */
#include "tabulator/quoted_text.hpp"

namespace coltab {

namespace {

constexpr std::size_t quotedTokenLength = 40;  // bytes of a token a message quotes

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  // The unsigned loop variable keeps c >> 4 within 0 to 15 for bytes above 0x7f: 0xe9 gives 'e',
  // then '9'.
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

std::string quotedToken(std::string_view token) {
  std::string quoted = "\"";
  appendEscaped(quoted, token.substr(0, quotedTokenLength));
  if (token.size() > quotedTokenLength) quoted += "...";
  quoted += '"';
  return quoted;
}

std::string shownFileName(std::string_view name) {
  std::string shown;
  appendEscaped(shown, name);
  return shown;
}

}  // namespace coltab
