/*
 * Prints a date into a buffer with room for any three int values.
 */
#include "support/date_text.hpp"

#include <cstdio>

namespace pointsnow {

std::string dateText(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

}  // namespace pointsnow
