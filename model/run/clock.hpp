// The model's clock: the records carry no dates, so the run keeps its own,
// starting at the forcing file's header and advanced by the time step.
#pragma once

#include "pointsnow/records.hpp"

namespace pointsnow {

// Length of February (28 or 29) by the Gregorian rule, with remainders of
// truncating integer division.
int februaryLength(int year);

// Advances the date and hour (hours since midnight) by dt hours.
void advanceClock(int& year, int& month, int& day, float& hour, float dt);

inline void advanceClock(ClockTime& time, float dt) { advanceClock(time.year, time.month, time.day, time.hour, dt); }

// Hours from `from` to `to` on the Gregorian calendar (a day past the end of
// its month counts on into the months after it), in double precision: for
// comparing times, not for the model's arithmetic.
double hoursBetween(const ClockTime& from, const ClockTime& to);

}  // namespace pointsnow
