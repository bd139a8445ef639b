// Daily observations of the snow water equivalent, the one format
// `pointsnow-ensemble --observed` and `snowplot --observed` read: year, month,
// day and the value in m on each line, separated by blanks, tabs or commas;
// lines starting with '#' and blank lines are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pointsnow {

struct ObservedSweDay {
  int year = 0;
  int month = 0;
  int day = 0;
  double swe = 0.0;  // snow water equivalent on the ground (m)
};

struct ObservedText {
  std::vector<ObservedSweDay> days;  // in file order
  // Empty when the whole text was read; else the refusal of the first line
  // that is not a day (then `days` holds the days before it), naming the
  // source and the line:
  //   obs.txt:3: item 4 (swe): expected a real number, found "x" (leave out the days without an observation)
  // A line of other values, a date that is not a day of the calendar, a value
  // that is not a finite number or is negative, a day given twice are refused.
  std::string error;
};

// The days of an observation file's text; `source` names it in messages.
ObservedText parseObservedSwe(std::string_view text, const std::string& source);

}  // namespace pointsnow
