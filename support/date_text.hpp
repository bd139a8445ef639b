// A calendar date as messages and tables write it.
#pragma once

#include <string>

namespace pointsnow {

// "2006-01-15": the year in at least four digits, the month and day in two.
std::string dateText(int year, int month, int day);

}  // namespace pointsnow
