/*
 * Makes input bytes fit to print by copying printable ASCII and writing other bytes as hexadecimal
 * escapes. The quoting functions share one cut-then-escape step, while whole messages are escaped
 * without a cut.
 */
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

constexpr std::size_t longestShownFileName = 255;  // bytes; the longest name of one path component on most systems
constexpr std::string_view hexDigits = "0123456789abcdef";

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

void appendEscaped(std::string& out, std::string_view text) {
  for (const char byte : text) {
    // Where char is signed, a byte such as 0xe9 would be negative and its shifted value would
    // index outside hexDigits.
    const auto c = static_cast<unsigned char>(byte);
    if (isPrintable(c)) {
      out.push_back(byte);
    } else {
      out.append("\\x");
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0xfu]);
    }
  }
}

bool allPrintable(std::string_view text) {
  for (const char byte : text) {
    if (!isPrintable(static_cast<unsigned char>(byte))) return false;
  }
  return true;
}

void appendCut(std::string& out, std::string_view text) {
  // The cut counts input bytes before escaping, so 41 zero bytes give 40 escapes of four
  // characters, then the dots.
  appendEscaped(out, text.substr(0, maxQuotedChars));
  if (text.size() > maxQuotedChars) out.append("...");
}

}  // namespace

std::string escapedText(std::string_view text) {
  std::string out;
  appendCut(out, text);
  return out;
}

std::string quotedText(std::string_view text, char mark) {
  std::string out(1, mark);
  appendCut(out, text);
  out.push_back(mark);
  return out;
}

std::string shownFileName(std::string_view name) {
  if (name.size() <= longestShownFileName && allPrintable(name)) return std::string(name);
  return escapedText(name);
}

std::string printableMessage(std::string_view message) {
  if (allPrintable(message)) return std::string(message);
  std::string out;
  appendEscaped(out, message);
  return out;
}

}  // namespace pointsnow
