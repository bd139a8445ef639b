#include "model/common/number_format.hpp"

#include <charconv>

namespace pointsnow {

char* formatReal(char* first, float value) {
  // Shortest round-trip representation (fixed or scientific, whichever is shorter).
  return std::to_chars(first, first + maxNumberChars, value).ptr;
}

char* formatInteger(char* first, int value) { return std::to_chars(first, first + maxNumberChars, value).ptr; }

void appendReal(std::string& text, float value) {
  char buffer[maxNumberChars];
  text.append(buffer, formatReal(buffer, value));
}

void appendInteger(std::string& text, int value) {
  char buffer[maxNumberChars];
  text.append(buffer, formatInteger(buffer, value));
}

}  // namespace pointsnow
