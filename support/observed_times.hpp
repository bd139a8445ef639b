// The times of observations of one kind, given in memory (a Series of the
// Python package) rather than read from a file, where a day is one line:
// one value a time, and with daily matching one value a day, since all
// values of a day are compared with the day's last step.
#pragma once

#include <string>
#include <vector>

namespace pointsnow {

// The refusal of the first time given twice or, with `daily`, of the
// second time of a day already observed, "" when there is none. The times
// are nanoseconds since 1970-01-01 00:00 of the site's own clock (no zone),
// in the order given; a message names them as "2022-01-05 06:00:00":
//   the time 2022-01-05 06:00:00 is given twice
//   the observations of 2022-01-05 06:00:00 and 2022-01-05 18:00:00 fall on one day (2022-01-05),
//   compared with its last step: give one observation per day
std::string observedTimesProblem(const std::vector<long long>& nanoseconds, bool daily);

}  // namespace pointsnow
